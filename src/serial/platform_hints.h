// The hints whose words are the platform's: a program that holds a port
// and cannot be seen is one of those known to take adapters on Linux, and
// any program on Windows. Each platform's file (platform_hints_posix.cpp,
// platform_hints_win32.cpp); the text is looked up in the catalogue as
// every hint is. Any thread.
#pragma once

#include <string_view>

namespace kalimbor::serial {

// The hint of an open refused because another program holds the port,
// when nobody can be seen holding it.
std::string_view HeldByAnotherHint();

}  // namespace kalimbor::serial
