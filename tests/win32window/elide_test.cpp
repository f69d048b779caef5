// The texts cut to a width as the labels and the port box show them, and
// the boxes' title: pure rules of the Win32 window.
#include "win32window/elide.h"

#include <gtest/gtest.h>

#include <string>

#include "win32window/shell.h"

namespace kalimbor::win32window {
namespace {

// Ten pixels a character, a character being what does not join the one
// before it.
int Width(std::u16string_view text) {
  int characters = 0;
  for (const char16_t unit : text) {
    if (!(unit >= 0xDC00 && unit <= 0xDFFF) && !(unit >= 0x0300 && unit <= 0x036F)) ++characters;
  }
  return characters * 10;
}

struct ElideCase {
  std::u16string text;
  int width;
  form::Elide where;
  std::u16string shown;
};

TEST(ElidedTest, CutsAtTheEndOrInTheMiddleAndNeverSplitsACharacter) {
  const ElideCase cases[] = {
      {u"abcdef", 60, form::Elide::kRight, u"abcdef"},
      {u"abcdef", 40, form::Elide::kRight, u"abc…"},
      {u"abcdef", 50, form::Elide::kMiddle, u"ab…ef"},
      {u"abcdefg", 40, form::Elide::kMiddle, u"ab…g"},  // the end never the longer
      {u"abcdef", 5, form::Elide::kRight, u"…"},
      {u"a\U0001F600bcd", 30, form::Elide::kRight, u"a\U0001F600…"},
      {u"ae\u0301bcd", 30, form::Elide::kRight, u"ae\u0301…"},
      {u"abcde\u0301", 30, form::Elide::kMiddle, u"a…e\u0301"},
  };
  for (const ElideCase& c : cases) {
    EXPECT_EQ(Elided(c.text, c.width, c.where, &Width), c.shown)
        << std::string(c.text.begin(), c.text.end()) << " in " << c.width;
  }
}

TEST(FittedPortNameTest, KeepsAServersPortWholeAndCutsTheHost) {
  EXPECT_EQ(FittedPortName(u"COM1", 40, &Width), u"COM1");
  EXPECT_EQ(FittedPortName(u"socket://display.shop:4001", 120, &Width), u"socket…:4001");
  // No room for the host beside its port: cut in the middle.
  EXPECT_EQ(FittedPortName(u"socket://display.shop:4001", 50, &Width), u"so…01");
}

TEST(ApplicationTitleTest, TheProgramsNameWithoutTheWindowsW) {
  EXPECT_EQ(ApplicationTitle(L"C:\\Program Files\\Kalimbor\\kalimborw.exe"), L"Kalimbor");
  EXPECT_EQ(ApplicationTitle(L"C:\\x\\KALIMBOR.EXE"), L"Kalimbor");
  EXPECT_EQ(ApplicationTitle(L"kalimborw"), L"Kalimbor");
  EXPECT_EQ(ApplicationTitle(L"w.exe"), L"W");
}

}  // namespace
}  // namespace kalimbor::win32window
