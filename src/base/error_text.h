// The platform's own words for one of its error numbers: an errno's on
// POSIX, a Win32 error's (GetLastError, WSAGetLastError) on Windows. Each
// platform's file makes it. Any thread.
#pragma once

#include <string>
#include <system_error>

namespace kalimbor::base {

// One line, without a full stop or a line end at its end.
std::string ErrorText(int error);

// What a std::system_error says: its number's text, whichever of the
// platform's numbers it holds (errno from the C++ library's threads,
// Win32's from the platform's own calls).
std::string ErrorText(const std::system_error& failure);

}  // namespace kalimbor::base
