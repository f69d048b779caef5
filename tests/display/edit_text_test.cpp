// What an edit does to the edit box's text, as a table: the rules a Qt
// edit box and a Win32 one both follow (tests/window shows the Qt box
// following them).
#include "display/edit_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/display_text.h"

namespace kalimbor::testing {
namespace {

using display::EditedText;

// The count is of pieces, not of UTF-16 units: 128 emoji of two units each make 256 units. Zero
// times gives empty text.
std::u16string Repeat(std::u16string_view piece, int times) {
  std::u16string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Spells text in ASCII so that a failed comparison can be read: U+00E9 comes out as <233>. It goes
// unit by unit, so U+1F600 shows as its two surrogates, <55357><56832>.
std::string Utf8(std::u16string_view text) {
  std::string utf8;
  for (const char16_t unit : text) {
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else {
      utf8 += "<" + std::to_string(static_cast<unsigned>(unit)) + ">";
    }
  }
  return utf8;
}

TEST(EditTextTest, WhatAnEditLeavesInTheBox) {
  // Of the limit of 128, this leaves room for two characters; full below is 10 + 2 + 116 and
  // leaves none.
  const std::u16string a126 = Repeat(u"a", 126);
  const std::u16string c125 = Repeat(u"c", 125);
  const std::u16string full = Repeat(u"a", 10) + u"XY" + Repeat(u"a", 116);
  struct Case {
    const char* what;
    std::u16string held;
    std::u16string edited;
    std::size_t cursor;
    std::u16string text;
    std::size_t cursor_after;
    bool cut;
    std::vector<std::u16string> replaced;
  };
  // In the cut paste, XYZ and an emoji go in at 10, so the cursor stands at 15 in UTF-16 units.
  // Two characters fit, XY stays and the cursor ends at 12, yet the emoji that was cut away is
  // still listed as replaced. Where the insertion repeats its surroundings the cursor settles what
  // was inserted: in abXab with the cursor at 3 it is abX, and the one free place keeps its a.
  const std::vector<Case> table = {
      {"a decomposed letter is the one letter", u"", u"s\u030C", 2, u"\u0161", 1, false, {}},
      {"a letter joined to what was there", u"e", u"e\u0301", 2, u"\u00E9", 1, false, {}},
      {"a mark with no letter in the page", u"", u"q\u0301", 2, u"q?", 2, false, {u"\u0301"}},
      {"a letter the page lacks", u"", u"Ma\u00F1ana", 6, u"Ma?ana", 6, false, {u"\u00F1"}},
      {"each once, in their order",
       u"",
       u"\u00F1 \U0001F600 a\u0308\u0303\u00F1",
       9,
       u"? ? \u00E4??",
       7,
       false,
       {u"\u00F1", u"\U0001F600", u"\u0303"}},
      {"a question mark typed is none", u"", u"?", 1, u"?", 1, false, {}},
      {"U+0000 never enters", u"", std::u16string(u"a\0b", 3), 3, u"ab", 2, false, {}},
      {"128 emoji are 128 characters",
       u"",
       Repeat(u"\U0001F600", 128),
       256,
       Repeat(u"?", 128),
       128,
       false,
       {u"\U0001F600"}},
      {"a paste cut to the room left",
       a126,
       a126.substr(0, 10) + u"XYZ\U0001F600" + a126.substr(10),
       15,
       full,
       12,
       true,
       {u"\U0001F600"}},
      {"a paste with no room left", full, full.substr(0, 12) + u"more" + full.substr(12), 16, full, 12, true, {}},
      {"a selection replaced frees its room",
       full,
       u"\u00E9\U0001F600e\u0301Q" + full.substr(3),
       6,
       u"\u00E9?\u00E9" + full.substr(3),
       3,
       true,
       {u"\U0001F600"}},
      {"at the start, like the head", u"ab" + c125, u"abXab" + c125, 3, u"a" + (u"ab" + c125), 1, true, {}},
      {"at the end, like the tail", c125 + u"ab", c125 + u"abZ" + u"ab", 128, c125 + u"a" + u"ab", 126, true, {}},
      {"in the middle, like the tail",
       c125.substr(0, 60) + u"ab" + c125.substr(0, 65),
       c125.substr(0, 60) + u"a" + u"bbb" + u"b" + c125.substr(0, 65),
       64,
       c125.substr(0, 60) + u"abb" + c125.substr(0, 65),
       62,
       true,
       {}},
      {"text set whole keeps the limit", u"", Repeat(u"a", 129), 129, Repeat(u"a", 128), 128, true, {}},
      {"no limit", u"", Repeat(u"a", 300), 300, Repeat(u"a", 300), 300, false, {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // Making a std::string compares the characters, where two const char pointers would compare
    // addresses. Zero stands for no limit.
    const int limit = c.what == std::string("no limit") ? 0 : display::kMaxDisplayText;
    const EditedText edited = display::Edit(c.held, c.edited, c.cursor, limit);
    EXPECT_EQ(Utf8(edited.text), Utf8(c.text));
    EXPECT_EQ(edited.cursor, c.cursor_after);
    EXPECT_EQ(edited.cut, c.cut);
    EXPECT_EQ(edited.replaced, c.replaced);
  }
}

// The arguments are the text held, the cursor, what is typed and the limit. With 128 characters
// held the cursor's place makes no difference, and with 127 one more fits.
TEST(EditTextTest, TypingWithNoRoomIsRefused) {
  const std::u16string full = Repeat(u"x", 128);
  EXPECT_FALSE(display::TypingFits(full, 128, u"y", 128));
  EXPECT_FALSE(display::TypingFits(full, 0, u"y", 128));
  EXPECT_TRUE(display::TypingFits(full.substr(1), 127, u"y", 128));
  // A mark that joins the letter before it takes no room.
  EXPECT_TRUE(display::TypingFits(Repeat(u"x", 127) + u"e", 128, u"\u0301", 128));
  // No single character is q with an acute, so the mark stays on its own and would be the 129th,
  // where e and the mark become one.
  EXPECT_FALSE(display::TypingFits(Repeat(u"x", 127) + u"q", 128, u"\u0301", 128));
  EXPECT_TRUE(display::TypingFits(full, 128, u"y", 0)) << "no limit";
}

}  // namespace
}  // namespace kalimbor::testing
