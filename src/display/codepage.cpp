// Placeholder until the code page lands.
#include "display/codepage.h"

namespace kalimbor::display {
// Only ASCII maps, in both directions; from 0x80 up the result is nullopt.
std::optional<std::uint8_t> Cp1250FromUnicode(char32_t c) {
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  return std::nullopt;
}
std::optional<char32_t> Cp1250ToUnicode(std::uint8_t b) {
  if (b < 0x80) return b;
  return std::nullopt;
}
std::u16string Cp1250Representable(std::u16string_view s) {
  std::u16string out;
  for (char16_t c : s) {
    if (c == 0) continue;
    out.push_back(c < 0x80 ? c : u'?');
  }
  return out;
}
std::string EncodeCp1250(std::u16string_view s) {
  std::string out;
  // The cast loses nothing, since Cp1250Representable leaves only units below 0x80.
  for (char16_t c : Cp1250Representable(s)) out.push_back(static_cast<char>(c));
  return out;
}
}  // namespace kalimbor::display
