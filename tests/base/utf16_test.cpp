// UTF-8 and UTF-16 converted both ways: every length of sequence, what is
// not valid on either side, and a round trip of every code point.
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalimbor::testing {
namespace {

TEST(Utf16Test, EachWayAndWhatIsNotValid) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> both_ways = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC5\xA1", u"\u0161"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"Zatvoren\xC3\xA9 \xF0\x9F\x98\x80!", u"Zatvoren\u00E9 \U0001F600!"},
  };
  for (const Case& c : both_ways) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(base::Utf16FromUtf8(c.utf8), c.utf16);
    EXPECT_EQ(base::Utf8FromUtf16(c.utf16), c.utf8);
  }
  // One U+FFFD for each byte that is no part of a valid sequence.
  EXPECT_EQ(base::Utf16FromUtf8("a\xFF"
                                "b"),
            u"a\uFFFDb");
  EXPECT_EQ(base::Utf16FromUtf8("\xE2\x82"), u"\uFFFD\uFFFD");
  EXPECT_EQ(base::Utf16FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(base::Utf16FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // A lone surrogate is U+FFFD; a pair the other way round is two.
  const char16_t high = 0xD83D;
  const char16_t low = 0xDE00;
  EXPECT_EQ(base::Utf8FromUtf16(std::u16string{u'a', high}), "a\xEF\xBF\xBD");
  EXPECT_EQ(base::Utf8FromUtf16(std::u16string{low, u'b'}),
            "\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(base::Utf8FromUtf16(std::u16string{low, high}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf16Test, EveryCodePointGoesBothWays) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (base::IsSurrogate(c)) continue;
    std::string utf8;
    base::AppendUtf8(utf8, c);
    std::u16string utf16;
    base::AppendUtf16(utf16, c);
    const base::Utf8CodePoint decoded = base::DecodeUtf8(utf8);
    if (decoded.code_point != c || decoded.length != utf8.size() || base::Utf16FromUtf8(utf8) != utf16 ||
        base::Utf8FromUtf16(utf16) != utf8) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

}  // namespace
}  // namespace kalimbor::testing
