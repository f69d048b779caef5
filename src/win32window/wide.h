// Text between UTF-8, the form model's, and UTF-16, Win32's wide API's:
// every text reaches a control through the wide API, so that no ANSI code
// page is assumed. Any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/wide_win32.h"

namespace kalimbor::win32window {

using base::Utf8;
using base::Wide;

std::u16string_view Units(std::wstring_view wide);
std::wstring_view WideView(std::u16string_view units);
// The window text of `window` (GetWindowTextW); a window's thread.
std::wstring WindowText(HWND window);

}  // namespace kalimbor::win32window
