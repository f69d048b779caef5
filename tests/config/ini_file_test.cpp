// Qt's INI form for one string value, as a table: what a line reads as,
// and what a string is written as. What Qt's settings themselves make of
// the same lines is checked by qt_settings_test.
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalimbor::testing {
namespace {

using config::IniLookup;
using Found = IniLookup::Found;

// Checks the INI functions on strings in memory, without a file on disk. LookUpIni finds one key
// in one section and tells a string from a value of another kind and from no value at all; a
// section line that is not closed makes the whole text broken. The second table goes the other
// way: a value is escaped, put into an empty text by WithIniString, and must come back unchanged
// through LookUpIni.
TEST(IniFileTest, WhatAValueReadsAs) {
  struct Case {
    const char* file;
    Found found;
    std::string value;
  };
  // In the row with number escapes, \x41 is A, octal \102 is 66 or B, and \x10d is the code point
  // U+010D, which is C4 8D in UTF-8. @Rect with two numbers instead of four is plain text. A byte
  // that is not UTF-8 reads as U+FFFD, or EF BF BD. In names %72 is r and %61 is a, and case
  // counts: Port is not port.
  const std::vector<Case> table = {
      {"[port]\nlast=COM1\n", Found::kString, "COM1"},
      {"[port]\nlast =  COM1  \n", Found::kString, "COM1"},
      {"[port]\nlast=\" COM1 \"\n", Found::kString, " COM1 "},
      {"[port]\nlast=\"a, b\"\n", Found::kString, "a, b"},
      {"[port]\nlast=a, b\n", Found::kOther, ""},
      {"[port]\nlast=a,\n", Found::kOther, ""},
      {"[port]\nlast=x;comment\n", Found::kString, "x"},
      {"[port]\nlast=\"x;y\"\n", Found::kString, "x;y"},
      {"[port]\nlast=\\\"q\\\" back\\\\slash\n", Found::kString, R"("q" back\slash)"},
      {"[port]\nlast=\\x41\\102\\x10d\n", Found::kString, "AB\xC4\x8D"},
      {"[port]\nlast=a\\\nb\n", Found::kString, "ab"},
      {"[port]\nlast=\"two\nlines\"\n", Found::kString, "two\nlines"},
      {"[port]\nlast=@@lead\n", Found::kString, "@lead"},
      {"[port]\nlast=@lead\n", Found::kString, "@lead"},
      {"[port]\nlast=@String(x)\n", Found::kString, "x"},
      {"[port]\nlast=@ByteArray(x)\n", Found::kOther, ""},
      {"[port]\nlast=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n", Found::kOther, ""},
      {"[port]\nlast=@Invalid()\n", Found::kOther, ""},
      {"[port]\nlast=@Rect(1 2 3 4)\n", Found::kOther, ""},
      {"[port]\nlast=@Rect(1 2)\n", Found::kString, "@Rect(1 2)"},
      {"[port]\nlast=@Size(1 2)\n", Found::kOther, ""},
      {"[port]\nlast=port \xC4\xBE\xC5\xA1\n", Found::kString, "port \xC4\xBE\xC5\xA1"},
      {"[port]\nlast=COM\xFF\n", Found::kString, "COM\xEF\xBF\xBD"},
      {"[ port ]\nlast=COM1\n", Found::kString, "COM1"},
      {"[po%72t]\nl%61st=COM1\n", Found::kString, "COM1"},
      {"[Port]\nlast=COM1\n", Found::kNone, ""},
      {"[port]\nlast=A\n[x]\n[port]\nlast=B\n", Found::kString, "B"},
      {"last=COM1\n", Found::kNone, ""},
      {"[General]\nport\\last=COM1\n", Found::kNone, ""},
      {"; [port]\n;last=COM1\n", Found::kNone, ""},
      {"\xEF\xBB\xBF[port]\nlast=COM1\n", Found::kString, "COM1"},
      {"[port]\r\nlast=COM1\r\n", Found::kString, "COM1"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.file);
    const IniLookup lookup = config::LookUpIni(c.file, "port", "last");
    EXPECT_FALSE(lookup.broken);
    EXPECT_EQ(lookup.found, c.found);
    EXPECT_EQ(lookup.value, c.value);
  }
  EXPECT_TRUE(config::LookUpIni("[port\nlast=COM1\n", "port", "last").broken);
  // The unclosed line belongs to another section and the wanted one after it is whole, yet the
  // text still counts as broken.
  EXPECT_TRUE(config::LookUpIni("[a]\n[b\n[port]\nlast=COM1\n", "port", "last").broken);
}

TEST(IniFileTest, WhatAStringIsWrittenAs) {
  struct Case {
    const char* value;
    const char* written;
  };
  // A separator or an outer space puts the value in quotes, and a leading @ is doubled so that it
  // does not announce a type. After \x1 the digit 1 is written as \x31, because a hex escape takes
  // every hex digit that follows: \x11 would read as one character.
  const std::vector<Case> table = {
      {"COM1", "COM1"},
      {"a, b", "\"a, b\""},
      {"x=y;z#w", "\"x=y;z#w\""},
      {" spaces ", "\" spaces \""},
      {"\"q\"", R"(\"q\")"},
      {"back\\slash", "back\\\\slash"},
      {"@lead", "@@lead"},
      {"@ByteArray(x)", "@@ByteArray(x)"},
      {"tab\there", "tab\\there"},
      {"ab\x01"
       "1",
       "ab\\x1\\x31"},
      {"port \xC4\xBE", "port \xC4\xBE"},
      {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(config::IniEscapedString(c.value), c.written);
    const std::string file = config::WithIniString("", "port", "last", c.value);
    EXPECT_EQ(file, std::string("[port]\nlast=") + c.written + "\n");
    const IniLookup lookup = config::LookUpIni(file, "port", "last");
    EXPECT_EQ(lookup.found, Found::kString);
    EXPECT_EQ(lookup.value, c.value);
  }
  EXPECT_EQ(config::IniEscapedKey("sec w/key"), "sec%20w\\key");
  // The bytes C4 BE are U+013E: a key spells it as a code point, while a value keeps its UTF-8
  // bytes.
  EXPECT_EQ(config::IniEscapedKey("\xC4\xBE"), "%U013E");
}

}  // namespace
}  // namespace kalimbor::testing
