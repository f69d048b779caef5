// Text between the program's UTF-8 and Win32's wide API (UTF-16 in a
// wchar_t, 16 bits wide on Windows): the one place Windows' code converts.
// Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::base {

// A text for the user's eyes: each byte that is no part of UTF-8 becomes
// one U+FFFD.
std::wstring Wide(std::string_view utf8);

// A name the system looks up (a path, a pipe, a host): empty when `utf8`
// is empty, is not UTF-8 or holds a NUL, so that another name is never
// opened in its place.
std::wstring WideName(std::string_view utf8);

// `wide` in UTF-8: each surrogate that is not half of a pair becomes U+FFFD.
std::string Utf8(std::wstring_view wide);

}  // namespace kalimbor::base
