#include "wire/frame.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "wire/codepage.h"

namespace kalimbor::testing {
namespace {

using namespace std::string_view_literals;
using namespace wire;

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  std::string s;
  for (unsigned char b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The longest line the display takes, every byte value 0x20..0x9F once.
std::string LongText() {
  std::string s;
  for (int i = 0; i < 128; ++i) s.push_back(static_cast<char>(0x20 + i));
  return s;
}

// 0x00, then the long text, then 0xFF: written out by appending, since GCC
// 12 at -O3 takes chained string additions for overlapping copies.
std::string LongFrame() {
  std::string s(1, '\x00');
  s.append(LongText());
  s.push_back('\xFF');
  return s;
}

struct FrameCase {
  std::string name;
  std::string text;
  std::string frame;
};

// A failing case names itself, not a dump of its bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

std::vector<FrameCase> FrameCases() {
  return {
      {"Text", "Text", Bytes({0x00, 0x54, 0x65, 0x78, 0x74, 0xFF})},
      {"Empty", "", Bytes({0x00, 0xFF})},
      {"LongText", LongText(), LongFrame()},
      {"DobryDen", EncodeCp1250(u"Dobrý deň"),
       Bytes({0x00, 0x44, 0x6F, 0x62, 0x72, 0xFD, 0x20, 0x64, 0x65, 0xF2, 0xFF})},
      // 0xFF is the end marker too, yet it is sent unescaped.
      {"EndByteInside", EncodeCp1250(u"a\u02D9b"), Bytes({0x00, 0x61, 0xFF, 0x62, 0xFF})},
      {"ZeroByteInside", std::string("a\0b"sv), Bytes({0x00, 0x61, 0x00, 0x62, 0xFF})},
  };
}

class Frame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frame, WrapsTheTextBytesInStartAndEnd) {
  const FrameCase& c = GetParam();
  const std::string frame = BuildFrame(c.text);
  EXPECT_EQ(frame, c.frame);
  ASSERT_EQ(frame.size(), c.text.size() + 2);
  EXPECT_EQ(frame.front(), kFrameStart);
  EXPECT_EQ(frame.back(), kFrameEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, Frame, ::testing::ValuesIn(FrameCases()),
                         [](const ::testing::TestParamInfo<FrameCase>& param) { return param.param.name; });

}  // namespace
}  // namespace kalimbor::testing
