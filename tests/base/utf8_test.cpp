// The one UTF-8 check: each boundary of the encoding, on both sides.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace kalimbor::testing {
namespace {

TEST(Utf8Test, EveryBoundaryOfTheEncoding) {
  struct Case {
    std::string_view bytes;
    std::size_t first;  // Utf8SequenceLength
    bool valid;         // IsUtf8
  };
  const auto cases = std::to_array<Case>({
      {"", 0, true},
      {"A", 1, true},
      {"\x7F", 1, true},
      {std::string_view("\0", 1), 1, true},
      {"\xC2\x80", 2, true},          // U+0080
      {"\xDF\xBF", 2, true},          // U+07FF
      {"\xE0\xA0\x80", 3, true},      // U+0800
      {"\xED\x9F\xBF", 3, true},      // U+D7FF
      {"\xEE\x80\x80", 3, true},      // U+E000
      {"\xEF\xBF\xBF", 3, true},      // U+FFFF
      {"\xF0\x90\x80\x80", 4, true},  // U+10000
      {"\xF4\x8F\xBF\xBF", 4, true},  // U+10FFFF
      {"\xC3\xA9t\xC3\xA9", 2, true},
      {"\x80", 0, false},      // a continuation alone
      {"\xC0\xAF", 0, false},  // overlong "/"
      {"\xC1\xBF", 0, false},
      {"\xE0\x9F\xBF", 0, false},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0, false},  // overlong U+FFFF
      {"\xED\xA0\x80", 0, false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", 0, false},      // U+DFFF
      {"\xF4\x90\x80\x80", 0, false},  // U+110000
      {"\xF5\x80\x80\x80", 0, false},
      {"\xFF", 0, false},
      {"\xC3", 0, false},  // cut
      {"\xE2\x82", 0, false},
      {"\xC3(", 0, false},   // no continuation
      {"ok\xC3", 1, false},  // valid start, cut end
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(base::Utf8SequenceLength(c.bytes), c.first);
    EXPECT_EQ(base::IsUtf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace kalimbor::testing
