// What the program's main() has of its platform and of its kind: how the
// process starts, its arguments as UTF-8, and how the window is started
// when the command line asks for no action. Each platform's files, picked
// by CMake: on Linux the window is a module loaded into this process
// (start_window_module.cpp); on Windows the console program kalimbor.exe
// starts the window's program kalimborw.exe beside it
// (start_window_launch_win32.cpp), which runs the window itself
// (start_window_entry_win32.cpp). The program's main thread.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace kalimbor::program {

// Before anything else: on Linux SIGPIPE ignored (output into a pipe whose
// reader is gone is a failed write, not a death after a frame was sent);
// on Windows the standard streams in binary mode (a line ends in "\n" as
// on Linux, and "\r\n" or a Ctrl+Z on standard input reach --send - as
// they are).
void PrepareProcess();

// Each argument as the program takes it: on Linux argv's bytes as the
// kernel handed them over; on Windows the wide command line
// (CommandLineToArgvW) in UTF-8, a lone surrogate as bytes that are no
// UTF-8, so that it is refused as any other text that is not.
std::vector<std::string> Arguments(int argc, char** argv);

// Starts the window for `line` (which asks for no action) and returns the
// exit code. `argc` and `argv` are main()'s own, `arguments` what
// Arguments() made of them.
int StartWindow(int argc, char** argv, const std::vector<std::string>& arguments, const cli::CommandLine& line);

}  // namespace kalimbor::program
