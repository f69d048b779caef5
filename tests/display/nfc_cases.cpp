/*
 * Builds the list of texts to normalize and prints a text beside its normalized form as one line
 * of code points. NfcCases returns the same texts in the same order on every call, so tables made
 * from them can be compared line by line. NfcLine does no normalizing itself; the caller passes
 * both texts.
 */
#include "display/nfc_cases.h"

#include <array>
#include <cstdio>

namespace kalimbor::testing {

std::vector<std::u16string> NfcCases() {
  std::vector<std::u16string> cases;
  // The counter is wider than char16_t, which would wrap at 0xFFFF and never end the loop.
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    cases.emplace_back(1, static_cast<char16_t>(c));
  }
  for (const auto& [first, last] : {std::pair<char16_t, char16_t>{u'A', u'Z'}, {u'a', u'z'}}) {
    for (char16_t letter = first; letter <= last; ++letter) {
      for (char16_t mark = 0x300; mark <= 0x36F; ++mark) cases.push_back({letter, mark});
    }
  }
  // A decomposed letter beside a noncharacter, which Windows' normalizer
  // refuses: the letter is joined all the same.
  for (const std::u16string& text :
       {std::u16string{u'e', 0x301, 0xFDD0}, std::u16string{0xFDD0, u'e', 0x301}, std::u16string{u'e', 0x301, 0xFFFF},
        std::u16string{u'e', 0xFFFE, 0x301}, std::u16string{u'c', 0x30C, 0xD83F, 0xDFFE, u'a', 0x301}}) {
    cases.push_back(text);
  }
  return cases;
}

std::string NfcLine(std::u16string_view text, std::u16string_view normalized) {
  std::string line;
  const auto put = [&line](std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // D83F DFFE becomes 0x10000 + 0xFC00 + 0x3FE, printed as 1FFFE; a lone surrogate is
        // printed as it is.
        c = 0x10000 + ((c - 0xD800) << 10U) + (units[++i] - 0xDC00);
      }
      std::array<char, 16> hex{};
      std::snprintf(hex.data(), hex.size(), "%s%04X", line.empty() || line.back() == '\t' ? "" : " ",
                    static_cast<unsigned>(c));
      line += hex.data();
    }
  };
  put(text);
  line += '\t';
  put(normalized);
  return line;
}

}  // namespace kalimbor::testing
