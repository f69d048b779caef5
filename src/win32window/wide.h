// Text between UTF-8, the form model's, and UTF-16, Win32's wide API's:
// every text reaches a control through the wide API, so that no ANSI code
// page is assumed. Any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kalimbor::win32window {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
std::u16string_view Units(std::wstring_view wide);
std::wstring_view WideView(std::u16string_view units);
// The window text of `window` (GetWindowTextW); a window's thread.
std::wstring WindowText(HWND window);

}  // namespace kalimbor::win32window
