/*
 * Reinterprets UTF-16 text between wchar_t and char16_t without copying, and reads a window's text
 * into a string of its own.
 */
#include "win32window/wide.h"

#include "base/utf16.h"

namespace kalimbor::win32window {

// MinGW's wchar_t is 16 bits wide, as Windows' is: one UTF-16 unit each.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::u16string_view Units(std::wstring_view wide) {
  return {reinterpret_cast<const char16_t*>(wide.data()), wide.size()};
}

std::wstring_view WideView(std::u16string_view units) {
  return {reinterpret_cast<const wchar_t*>(units.data()), units.size()};
}

std::wstring WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // One unit more for the terminating null, which GetWindowTextW writes but does not count.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

}  // namespace kalimbor::win32window
