// The text rules, one table for both ways in: what a script hands to
// --send and what the edit box holds of the same text must be the same
// characters and the same frame bytes, and the limit must count the same
// characters. A script's text that the box would change without a word
// (a NUL, too long) is refused instead.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/utf16.h"
#include "cli/command_line.h"
#include "display/display_text.h"
#include "support/form_fixture.h"
#include "support/hex.h"

namespace kalimbor::testing {
namespace {

using display::ScriptText;
using Problem = ScriptText::Problem;

std::string Hex(const std::string& bytes) { return HexOf(bytes, ""); }

struct TextCase {
  std::string name;
  std::string utf8;   // as a script hands it over
  std::string held;   // what the box holds (UTF-8), and what a script's text becomes
  std::string bytes;  // the frame's text, when the script's text is taken
  Problem problem = Problem::kNone;
  std::ptrdiff_t length = -1;  // the characters counted; -1: held's
};

class SendCommandText : public FormFixture {};

TEST_F(SendCommandText, ScriptAndEditBoxFollowTheSameRules) {
  const auto repeated = [](std::string_view text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
  };
  const std::string emoji = "😀";
  const std::string caron_s = "s\u030C";
  std::vector<TextCase> cases = {
      {"Slovak", "Žltý kôň ˙", "Žltý kôň ˙", "\x8Elt\xFD k\xF4\xF2 \xFF"},
      {"empty", "", "", ""},
      {"the euro sign", "€", "€", "\x80"},
      {"the end byte inside", "a˙b", "a˙b",
       "a\xFF"
       "b"},
      {"a mark without its letter in the page", "q\u0301", "q?", "q?"},
      {"a letter the page lacks", "a\u0323", "?", "?"},
      {"a mark before its letter", "\u0301e", "?e", "?e"},
      {"two marks, one joined", "e\u0301\u0301", "é?", "\xE9?"},
      {"long s with a dot", "\u1E9Bx", "?x", "?x"},
      {"an emoji is one character", "😀", "?", "?"},
      {"a tab stays", "a\tb", "a\tb", "a\tb"},
      {"128 emoji", repeated(emoji, 128), std::string(128, '?'), std::string(128, '?')},
      {"128 decomposed letters", repeated(caron_s, 128), repeated("š", 128), std::string(128, '\x9A')},
      {"129 emoji", repeated(emoji, 129), std::string(128, '?'), "", Problem::kTooLong, 129},
      {"129 decomposed letters", repeated(caron_s, 129), repeated("š", 128), "", Problem::kTooLong, 129},
      {"a NUL", std::string("a\0b", 3), "ab", "", Problem::kNul, 2},
  };
  // Each Slovak letter, decomposed, is the one letter and its one byte.
  struct Letter {
    const char* composed;
    const char* decomposed;
    char byte;
  };
  for (const Letter& letter :
       {Letter{"ľ", "l\u030C", '\xBE'}, Letter{"š", "s\u030C", '\x9A'}, Letter{"č", "c\u030C", '\xE8'},
        Letter{"ť", "t\u030C", '\x9D'}, Letter{"ž", "z\u030C", '\x9E'}, Letter{"ý", "y\u0301", '\xFD'},
        Letter{"á", "a\u0301", '\xE1'}, Letter{"í", "i\u0301", '\xED'}, Letter{"é", "e\u0301", '\xE9'},
        Letter{"ú", "u\u0301", '\xFA'}, Letter{"ä", "a\u0308", '\xE4'}, Letter{"ô", "o\u0302", '\xF4'},
        Letter{"ň", "n\u030C", '\xF2'}, Letter{"ď", "d\u030C", '\xEF'}, Letter{"ĺ", "l\u0301", '\xE5'},
        Letter{"ŕ", "r\u0301", '\xE0'}}) {
    cases.push_back({std::string("decomposed ") + letter.composed, letter.decomposed, letter.composed,
                     std::string(1, letter.byte)});
  }

  const int limit = display::kMaxDisplayText;
  ASSERT_EQ(limit, 128);
  ASSERT_EQ(views->Edit1->MaxLength(), limit) << "the box and the script count against different limits";
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    views->Edit1->SetText(c.utf8);
    EXPECT_EQ(views->Edit1->text, c.held) << "the box";

    const ScriptText script = display::TextFromBytes(cli::ParseCommandLine({"kalimbor", "--send", c.utf8}).send_text);
    EXPECT_EQ(script.problem, c.problem);
    EXPECT_EQ(script.length,
              c.length >= 0 ? c.length : static_cast<std::ptrdiff_t>(base::Utf16FromUtf8(c.held).size()));
    EXPECT_EQ(Hex(script.bytes), Hex(c.bytes));
    if (c.problem == Problem::kNone) {
      EXPECT_EQ(script.held, c.held);
      EXPECT_EQ(Hex(script.bytes), Hex(views->Edit1->AnsiText())) << "the window would send other bytes";
    }
  }
}

TEST(ProblemText, SaysWhatIsWrongInOneLine) {
  struct Case {
    ScriptText text;
    const char* said = "";
  };
  for (const Case& c :
       {Case{{.problem = Problem::kNotUtf8}, "the text is not valid UTF-8"},
        Case{{.problem = Problem::kNul}, "the text has a NUL character"},
        Case{{.problem = Problem::kLineBreak}, "the text has more than one line"},
        Case{{.problem = Problem::kTooLong, .length = 129}, "the text has 129 characters, more than the 128 allowed"},
        Case{{}, ""}}) {
    EXPECT_EQ(display::ProblemText(c.text, 128), c.said);
  }
}

// Bytes that are not UTF-8 are kept as they were given, so the text is
// refused rather than sent with U+FFFD's "?" in their place.
TEST(SendText, KeepsBytesThatAreNotUtf8AndRefusesThem) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"ASCII", "abc", true},
      {"two bytes", "\xC5\xBD", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"the last code point", "\xF4\x8F\xBF\xBF", true},
      {"a lone continuation byte", "a\x80", false},
      {"a byte never in UTF-8", "\xFF", false},
      {"a sequence cut short", "\xE2\x82", false},
      {"cut short before ASCII",
       "\xC5"
       "a",
       false},
      {"an overlong NUL", "\xC0\x80", false},
      {"an overlong slash", "\xE0\x80\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"Latin-2, as an old terminal sends it",
       "\xAE"
       "lt\xFD",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = cli::ParseCommandLine({"kalimbor", "--send", c.bytes}).send_text;
    EXPECT_EQ(text, c.bytes);
    EXPECT_EQ(display::TextFromBytes(text).problem == Problem::kNotUtf8, !c.valid);
  }
  // Each byte stands for itself.
  EXPECT_EQ(cli::ParseCommandLine({"kalimbor", "--send", "a\xFF\x80"}).send_text, "a\xFF\x80");
}

}  // namespace
}  // namespace kalimbor::testing
