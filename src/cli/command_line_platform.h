// What the command line has of its platform: where a port named as the
// port box shows it is looked for, the options the platform lacks, and
// the help's example of a port. Each platform's file
// (command_line_posix.cpp, command_line_win32.cpp). Any thread.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kalimbor::cli::platform {

// Whether `name` holds a directory, so that it is a path and taken as it
// is: a '/' (on Windows a '\' too).
bool HasDirectory(std::string_view name);

// Where a port name without a directory is looked for, in order
// ("/dev/serial/by-id/" first on Linux); none on Windows, where "COM3" is
// the port's own name.
std::span<const std::string_view> ShortNameFolders();

// What a name without a directory that none of those folders holds
// stands for: on Linux the path the port would have once its adapter is
// in ("/dev/ttyUSB0" for "ttyUSB0"); else the name as it is.
std::string AbsentShortName(const std::string& given);

// Whether anything is at `path`, a link that leads nowhere included,
// without opening it.
bool SomethingThere(const std::string& path);

// Why the option `name` (its long name) cannot be used on this platform,
// one line without the program's name; empty when it can.
std::string Unavailable(std::string_view name);

// A port name as the help's example shows it.
std::string_view PortExample();

// Writes `utf8` (valid UTF-8) to `stream` and flushes it: its bytes, or on
// a Windows console its characters through the wide-character API,
// whatever the console's code page. False when it did not all get out.
bool WriteUtf8(std::FILE* stream, std::string_view utf8);

}  // namespace kalimbor::cli::platform
