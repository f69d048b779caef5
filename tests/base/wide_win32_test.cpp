// A name the system looks up is the name given or none: never another one.
#include "base/wide_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace kalimbor::base {
namespace {

TEST(WideTest, ANameIsTheNameGivenOrNone) {
  struct Case {
    std::string utf8;
    std::wstring name;  // WideName's
    std::wstring text;  // Wide's
  };
  const Case cases[] = {
      {"COM1", L"COM1", L"COM1"},
      {"C:\\Users\\pokladňa", L"C:\\Users\\pokladňa", L"C:\\Users\\pokladňa"},
      {"\xF0\x9F\x92\x80", L"\U0001F480", L"\U0001F480"},  // a pair of surrogates
      {"", L"", L""},
      {std::string("a\0b", 3), L"", std::wstring(L"a\0b", 3)},  // cut at the NUL, it would open "a"
      {"a\xFF", L"", L"a\xFFFD"},
      {"\xED\xA0\x80", L"", L"\xFFFD\xFFFD\xFFFD"},  // a surrogate written in UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideName(c.utf8), c.name) << c.utf8;
    EXPECT_EQ(Wide(c.utf8), c.text) << c.utf8;
  }
  EXPECT_EQ(Utf8(L"pokladňa \U0001F480"), "pokladňa \xF0\x9F\x92\x80");
  EXPECT_EQ(Utf8(std::wstring(1, L'\xD800')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kalimbor::base
