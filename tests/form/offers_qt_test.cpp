// The offers ignore case as Qt's comparisons ignored it (QString::startsWith
// and contains with Qt::CaseInsensitive, which the window's offers used),
// for every pair of characters the edit box can hold: those of
// windows-1250.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "base/utf16.h"
#include "form/text_offers.h"
#include "wire/codepage.h"

namespace kalimbor::testing {
namespace {

// Every character of windows-1250 but U+0000, as UTF-8.
std::vector<std::string> PageCharacters() {
  std::vector<std::string> characters;
  for (int byte = 1; byte < 256; ++byte) {
    const std::optional<char32_t> code_point = wire::Cp1250ToUnicode(static_cast<std::uint8_t>(byte));
    if (!code_point) continue;
    std::string utf8;
    base::AppendUtf8(utf8, *code_point);
    characters.push_back(utf8);
  }
  return characters;
}

TEST(OffersAsQt, CaseIsIgnoredAsQtIgnoredIt) {
  const std::vector<std::string> characters = PageCharacters();
  ASSERT_EQ(characters.size(), 250U);
  int differ = 0;
  for (const std::string& typed : characters) {
    const QString qt_typed = QString::fromStdString(typed);
    for (const std::string& other : characters) {
      // At the start of a text, and inside one.
      for (const std::string& text : {other + "a", "1" + other}) {
        const QString qt_text = QString::fromStdString(text);
        const bool qt_offers = qt_text.contains(qt_typed, Qt::CaseInsensitive);
        const bool offered = !form::OffersFor(typed, {text}, {}, 50).empty();
        if (offered != qt_offers && ++differ <= 10) {
          ADD_FAILURE() << "\"" << typed << "\" in \"" << text
                        << "\": " << (qt_offers ? "Qt offers it" : "Qt does not");
        }
      }
    }
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace kalimbor::testing
