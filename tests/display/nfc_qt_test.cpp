// Normalization form C without Qt gives what Qt's QString::normalized()
// gave, so what the edit box holds and what a script sends are as they
// were: on every text of the table nfc_table prints, on every pair of
// characters the shortcut below U+0300 takes, and on texts of every kind
// of character mixed, lone surrogates and U+0000 among them.
#include <gtest/gtest.h>

#include <QString>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "display/display_text.h"
#include "display/nfc_cases.h"
#include "display/normalize.h"
#include "wire/codepage.h"

namespace kalimbor::testing {
namespace {

QString Qt(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string QtNormalized(std::u16string_view text) {
  return Qt(text).normalized(QString::NormalizationForm_C).toStdU16String();
}

TEST(NfcTest, TheTableIsAsQtNormalizedIt) {
  std::size_t differ = 0;
  for (const std::u16string& text : NfcCases()) {
    const std::u16string expected = QtNormalized(text);
    const std::u16string got = display::NormalizedC(text);
    if (got != expected && ++differ <= 20) {
      ADD_FAILURE() << "here " << NfcLine(text, got) << ", Qt " << NfcLine(text, expected);
    }
  }
  EXPECT_EQ(differ, 0U);
}

// The table holds every decomposed form of every windows-1250 letter, as
// Qt decomposes them.
TEST(NfcTest, TheTableHoldsEveryDecomposedLetterOfThePage) {
  const std::vector<std::u16string> cases = NfcCases();
  const std::set<std::u16string> table(cases.begin(), cases.end());
  int decomposed = 0;
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    const std::optional<char32_t> c = wire::Cp1250ToUnicode(static_cast<std::uint8_t>(byte));
    if (!c) continue;
    const QString letter = QString::fromUcs4(&*c, 1);
    const QString forms = letter.normalized(QString::NormalizationForm_D);
    if (!letter.at(0).isLetter() || forms == letter) continue;
    ++decomposed;
    EXPECT_EQ(table.count(forms.toStdU16String()), 1U) << letter.toStdString();
    EXPECT_EQ(display::NormalizedC(forms.toStdU16String()), letter.toStdU16String()) << letter.toStdString();
  }
  EXPECT_GT(decomposed, 60);
}

// Text below U+0300 skips the normalizer: no character there decomposes
// or joins the one before it.
TEST(NfcTest, TextBelowCombiningMarksIsFormCAsItIs) {
  for (char16_t a = 0; a < 0x300; ++a) {
    for (char16_t b = 0; b < 0x300; ++b) {
      const std::u16string pair = {a, b};
      if (QtNormalized(pair) != pair) ADD_FAILURE() << NfcLine(pair, QtNormalized(pair));
    }
  }
}

// Texts of everything at once: what the box holds, and what a script
// sends, as with Qt.
TEST(NfcTest, MixedTextsAreHeldAsQtHeldThem) {
  const std::vector<std::u16string> pieces = {u"a",
                                              u"e",
                                              u"s",
                                              u"Z",
                                              u"?",
                                              u" ",
                                              std::u16string(1, u'\0'),
                                              u"\u00E9",
                                              u"\u0161",
                                              u"\u013E",
                                              u"\u0301",
                                              u"\u030C",
                                              u"\u0308",
                                              u"\u0302",
                                              u"\u0323",
                                              u"\u0328",
                                              u"\u0327",
                                              u"\u0340",
                                              u"\u0341",
                                              u"\u0344",
                                              u"\u0345",
                                              u"\u0591",
                                              u"\u05B0",
                                              u"\u0E48",
                                              u"\u0F71",
                                              u"\u0F72",
                                              u"\u1100",
                                              u"\u1161",
                                              u"\u11A8",
                                              u"\uAC00",
                                              u"\u2126",
                                              u"\u212B",
                                              u"\u1E9B",
                                              u"\uFB2C",
                                              u"\u0958",
                                              u"\u2ADC",
                                              u"\uFFFD",
                                              u"\U0001F600",
                                              u"\U0001D15E",
                                              u"\U0001D165",
                                              u"\U0001D16E",
                                              u"\U0002F800",
                                              std::u16string(1, static_cast<char16_t>(0xD800)),
                                              std::u16string(1, static_cast<char16_t>(0xDC80)),
                                              std::u16string(1, static_cast<char16_t>(0xDBFF)),
                                              std::u16string(1, static_cast<char16_t>(0xDFFF))};
  std::mt19937 random(29);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 12);
  std::size_t differ = 0;
  for (int round = 0; round < 50000; ++round) {
    std::u16string text;
    for (int i = length(random); i > 0; --i) text += pieces[piece(random)];
    const std::u16string qt = QtNormalized(text);
    const bool same = display::NormalizedC(text) == qt && display::HeldText(text) == wire::Cp1250Representable(qt);
    if (!same && ++differ <= 20)
      ADD_FAILURE() << NfcLine(text, display::NormalizedC(text)) << ", Qt " << NfcLine(text, qt);
  }
  EXPECT_EQ(differ, 0U);
}

// The tool prints the table as Qt would have had it, line for line: the
// Linux side of the comparison with another platform's table.
TEST(NfcTableTest, PrintsTheTableAsQtHadIt) {
  std::string expected;
  for (const std::u16string& text : NfcCases()) expected += NfcLine(text, QtNormalized(text)) + "\n";
  const std::unique_ptr<std::FILE, decltype(&::pclose)> table(::popen(KALIMBOR_NFC_TABLE, "r"), &::pclose);
  ASSERT_TRUE(table);
  std::string printed;
  std::array<char, 65536> chunk{};
  for (std::size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), table.get())) > 0;) {
    printed.append(chunk.data(), got);
  }
  EXPECT_EQ(printed.size(), expected.size());
  EXPECT_TRUE(printed == expected) << "the tool's table differs from Qt's";
}

}  // namespace
}  // namespace kalimbor::testing
