// Form C through the system's own NormalizeString (Windows Vista and
// later), whose tables are those of the Windows it runs on.
#include <windows.h>
#include <winnls.h>

#include <array>
#include <new>
#include <string>

#include "display/normalize.h"

namespace kalimbor::display {

std::u16string PlatformNormalizedC(std::u16string_view text) {
  if (text.empty()) return {};
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const auto* source = reinterpret_cast<LPCWSTR>(text.data());
  const int source_length = static_cast<int>(text.size());
  // The first call estimates the length; a too short guess is answered
  // with ERROR_INSUFFICIENT_BUFFER and a better one. A character this
  // Windows' tables call invalid (the noncharacters, which never come here,
  // are what Wine refuses) leaves the piece as it is, whose marks the code
  // page then turns into "?", rather than fail a text someone typed.
  int guess = NormalizeString(NormalizationC, source, source_length, nullptr, 0);
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (guess <= 0) {
      if (GetLastError() == ERROR_NO_UNICODE_TRANSLATION) return std::u16string(text);
      break;
    }
    std::u16string composed(static_cast<std::size_t>(guess), u'\0');
    const int length =
        NormalizeString(NormalizationC, source, source_length, reinterpret_cast<LPWSTR>(composed.data()), guess);
    if (length > 0) {
      composed.resize(static_cast<std::size_t>(length));
      return composed;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_NO_UNICODE_TRANSLATION) return std::u16string(text);
    if (error != ERROR_INSUFFICIENT_BUFFER) break;
    guess = -length;
  }
  // What fails here is memory, or a text too long for the system to take.
  throw std::bad_alloc();
}

bool IsNonSpacingMark(char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return false;
  // The character as UTF-16, one unit or a pair.
  std::array<WCHAR, 2> units{};
  int length = 1;
  if (code_point < 0x10000) {
    units[0] = static_cast<WCHAR>(code_point);
  } else {
    units[0] = static_cast<WCHAR>(0xD800 + ((code_point - 0x10000) >> 10));
    units[1] = static_cast<WCHAR>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    length = 2;
  }
  std::array<WORD, 2> types{};
  if (!GetStringTypeW(CT_CTYPE3, units.data(), length, types.data())) return false;
  return (types[0] & C3_NONSPACING) != 0;
}

}  // namespace kalimbor::display
