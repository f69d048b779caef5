#include "base/wide_win32.h"

#include "base/utf16.h"
#include "base/utf8.h"

namespace kalimbor::base {

// MinGW's wchar_t is 16 bits wide, as Windows' is: one UTF-16 unit each.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring Wide(std::string_view utf8) {
  const std::u16string units = Utf16FromUtf8(utf8);
  return {units.begin(), units.end()};
}

std::wstring WideName(std::string_view utf8) {
  if (utf8.empty() || utf8.find('\0') != std::string_view::npos || !IsUtf8(utf8)) return {};
  return Wide(utf8);
}

std::string Utf8(std::wstring_view wide) {
  return Utf8FromUtf16({reinterpret_cast<const char16_t*>(wide.data()), wide.size()});
}

}  // namespace kalimbor::base
