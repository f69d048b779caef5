// Form C through the system's own NormalizeString (Windows Vista and
// later), whose tables are those of the Windows it runs on.
#include <windows.h>
#include <winnls.h>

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

}  // namespace kalimbor::display
