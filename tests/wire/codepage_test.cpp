/*
 * Checks the CP1250 conversion functions in two ways. The first sweeps single bytes and code
 * points through both the table and iconv, gathers each disagreement as a line of text and reports
 * them in one failure. The second runs whole UTF-16 strings, chosen for their edge cases, through
 * the encoder and the filter that keeps representable text. One table of cases feeds both the
 * parameterized suite, which compares with literal results, and a consistency test, which compares
 * the two functions with each other.
 */
#include "wire/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::testing {
namespace {

using namespace std::string_literals;
using namespace wire;

// glibc's converter, the reference the table is checked against.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  // The object owns its descriptor, so a copy would close it twice.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  Iconv(Iconv&&) = delete;
  Iconv& operator=(Iconv&&) = delete;

  [[nodiscard]] bool ok() const { return cd_ != Failed(); }

  // The converted bytes, or nullopt when iconv refuses the input.
  std::optional<std::string> Convert(std::string input) {
    // Null buffers put the descriptor back in its initial state, so a refused input cannot affect
    // the next call on the same object.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Room for the single character each caller passes, at most four bytes in UTF-32. Output
    // beyond 16 bytes would make iconv fail and look like a refusal.
    std::array<char, 16> out{};
    char* in_ptr = input.data();
    std::size_t in_left = input.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
      return std::nullopt;
    }
    // iconv lowers out_left by what it wrote: one UTF-32 character leaves 12, so 16 - 12 = 4 bytes
    // are returned.
    return std::string(out.data(), out.size() - out_left);
  }

 private:
  static iconv_t Failed() {
    return reinterpret_cast<iconv_t>(-1);  // NOLINT: iconv_open's error value
  }
  iconv_t cd_;
};

// Shifting gives the low byte first whatever the host's byte order: U+20AC becomes AC 20 00 00.
std::string Utf32Le(char32_t c) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<char>((c >> shift) & 0xFF));
  }
  return bytes;
}

std::optional<char32_t> IconvDecode(Iconv& to_utf32, std::uint8_t byte) {
  const auto out = to_utf32.Convert(std::string(1, static_cast<char>(byte)));
  if (!out || out->size() != 4) return std::nullopt;
  char32_t c = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Going through unsigned char stops a byte such as 0xAC from being sign-extended and setting
    // all the higher bits.
    c |= static_cast<char32_t>(static_cast<unsigned char>((*out)[i])) << (8 * i);
  }
  return c;
}

std::optional<std::uint8_t> IconvEncode(Iconv& to_cp1250, char32_t c) {
  const auto out = to_cp1250.Convert(Utf32Le(c));
  // glibc swallows tag characters (U+E0000..U+E007F) into no bytes at all;
  // that is no byte of the page either.
  if (!out || out->size() != 1) return std::nullopt;
  return static_cast<std::uint8_t>((*out)[0]);
}

std::string Hex(std::optional<char32_t> value) {
  if (!value) return "none";
  std::ostringstream s;
  // The cast makes the stream print a number; since C++20 a char32_t cannot be inserted into a
  // narrow stream.
  s << "0x" << std::hex << std::uppercase << static_cast<std::uint32_t>(*value);
  return s.str();
}

// Fails once, listing the first few mismatches, rather than once per entry.
void ExpectNoMismatches(const std::vector<std::string>& mismatches) {
  std::string listed;
  for (std::size_t i = 0; i < mismatches.size() && i < 20; ++i) listed += mismatches[i] + "\n";
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, first:\n" << listed;
}

TEST(Cp1250AgainstIconv, DecodesEveryByteAsIconvDoes) {
  Iconv to_utf32("UTF-32LE", "CP1250");
  ASSERT_TRUE(to_utf32.ok());
  std::vector<std::string> mismatches;
  // The counter is wider than a byte because a std::uint8_t would wrap from 0xFF to 0 and the loop
  // would never end.
  for (unsigned b = 0x01; b <= 0xFF; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const auto ours = Cp1250ToUnicode(byte);
    const auto theirs = IconvDecode(to_utf32, byte);
    if (ours != theirs) {
      mismatches.push_back("byte " + Hex(b) + ": ours " + Hex(ours) + ", iconv " + Hex(theirs));
    }
  }
  ExpectNoMismatches(mismatches);
}

TEST(Cp1250AgainstIconv, EncodesEveryCodePointAsIconvDoes) {
  Iconv to_cp1250("CP1250", "UTF-32LE");
  ASSERT_TRUE(to_cp1250.ok());
  std::vector<char32_t> code_points;
  // Surrogates are left out since they are not valid UTF-32 characters. That leaves 65535 - 2048 =
  // 63487 code points, plus the five added below.
  for (char32_t c = 0x0001; c <= 0xFFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) code_points.push_back(c);
  }
  // Above the BMP, a tag character (which glibc drops silently) included.
  constexpr std::array<char32_t, 5> kAstral = {0x10000, 0x1F600, 0x20000, 0xE0041, 0x10FFFF};
  code_points.insert(code_points.end(), kAstral.begin(), kAstral.end());

  std::vector<std::string> mismatches;
  for (char32_t c : code_points) {
    const auto ours = Cp1250FromUnicode(c);
    const auto theirs = IconvEncode(to_cp1250, c);
    if (ours != theirs) {
      // Keeps an absent byte absent, so Hex prints "none" for a refusal and not 0x0.
      auto widen = [](std::optional<std::uint8_t> b) -> std::optional<char32_t> {
        if (b) return *b;
        return std::nullopt;
      };
      mismatches.push_back("U+" + Hex(c) + ": ours " + Hex(widen(ours)) + ", iconv " + Hex(widen(theirs)));
    }
  }
  ExpectNoMismatches(mismatches);
}

// Both iconv sweeps start at 1, so zero is pinned here. The single-character functions map it,
// while the text functions drop it, as the NulDropped case expects.
TEST(Cp1250, NulIsByteZeroBothWays) {
  EXPECT_EQ(Cp1250FromUnicode(0), std::optional<std::uint8_t>(0));
  EXPECT_EQ(Cp1250ToUnicode(0), std::optional<char32_t>(0));
}

// Takes unsigned char because values above 0x7F in braces would be a narrowing error where char is
// signed.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  std::string s;
  for (unsigned char b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct TextCase {
  std::string name;
  std::u16string text;
  std::u16string representable;
  std::string encoded;
};

// Lone surrogates, written as units: a \x escape would swallow following hex
// letters, and \u cannot name a surrogate.
constexpr char16_t kHigh = 0xD83D;
// After kHigh this would form U+1F600, so cases that need lone units keep the two apart or put
// this one first.
constexpr char16_t kLow = 0xDE00;

// A failing case names itself, not a dump of its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Expected results follow one rule per code point: a character outside the page gives one '?', a
// surrogate pair counts once, each unpaired surrogate counts by itself, and NUL vanishes. So 'a',
// a pair and 'b' are four units in but three bytes out.
std::vector<TextCase> TextCases() {
  return {
      {"Empty", u"", u"", ""},
      {"Ascii", u"Text 1?", u"Text 1?", "Text 1?"},
      {"Controls", u"\x01\t\r\n\x1F\x7F", u"\x01\t\r\n\x1F\x7F", "\x01\t\r\n\x1F\x7F"},
      {"SlovakLetters", u"ýňšťľôé", u"ýňšťľôé", Bytes({0xFD, 0xF2, 0x9A, 0x9D, 0xBE, 0xF4, 0xE9})},
      {"DobryDen", u"Dobrý deň", u"Dobrý deň", Bytes({0x44, 0x6F, 0x62, 0x72, 0xFD, 0x20, 0x64, 0x65, 0xF2})},
      {"DotAboveIsByteFF", u"\u02D9", u"\u02D9", Bytes({0xFF})},
      {"Euro", u"€", u"€", Bytes({0x80})},
      {"OutsideThePage", u"ñЖ中", u"???", "???"},
      {"EmojiIsOneCharacter", u"a\U0001F600b", u"a?b", "a?b"},
      {"UnpairedHigh", u"a"s + kHigh + u"b", u"a?b", "a?b"},
      {"UnpairedLow", u"a"s + kLow + u"b", u"a?b", "a?b"},
      {"HighAtEnd", u"a"s + kHigh, u"a?", "a?"},
      {"LowBeforeHighIsNoPair", std::u16string{kLow, kHigh}, u"??", "??"},
      {"NulDropped", u"a\0b\0"s, u"ab", "ab"},
      {"C1ControlIsOutside", u"\u0081", u"?", "?"},
  };
}

class Cp1250Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(Cp1250Text, EncodesAndKeepsWhatThePageHolds) {
  const TextCase& c = GetParam();
  EXPECT_EQ(EncodeCp1250(c.text), c.encoded);
  EXPECT_EQ(Cp1250Representable(c.text), c.representable);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Cp1250Text, ::testing::ValuesIn(TextCases()),
                         [](const ::testing::TestParamInfo<TextCase>& param) { return param.param.name; });

// What the edit box keeps must be exactly what goes on the wire: one byte per
// kept character, each byte decoding back to that character.
void ExpectKeptTextIsWhatIsSent(const std::u16string& text) {
  const std::u16string kept = Cp1250Representable(text);
  const std::string bytes = EncodeCp1250(text);
  EXPECT_EQ(EncodeCp1250(kept), bytes);
  EXPECT_EQ(Cp1250Representable(kept), kept);
  // Must stop here on a mismatch, since the loop indexes bytes by positions in kept. It leaves
  // only this helper; the caller goes on to its next text.
  ASSERT_EQ(kept.size(), bytes.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(Cp1250ToUnicode(static_cast<std::uint8_t>(bytes[i])), std::optional<char32_t>(kept[i])) << "at " << i;
  }
}

TEST(Cp1250, RepresentableTextEncodesToTheSameBytesOnePerCharacter) {
  for (const TextCase& c : TextCases()) {
    // Adds the case name to failures raised inside the helper, which does not know it; the trace
    // ends with each iteration.
    SCOPED_TRACE(c.name);
    ExpectKeptTextIsWhatIsSent(c.text);
  }
  SCOPED_TRACE("mixed");
  // The tail puts a NUL between a low and a high surrogate, so dropping it brings the two together
  // in the order that forms no pair.
  ExpectKeptTextIsWhatIsSent(u"Ľúbime €uro — „úvodzovky“ · ñ Ж 中 \U0001F600 ß˙"s + kLow + u'\0' + kHigh);
}

}  // namespace
}  // namespace kalimbor::testing
