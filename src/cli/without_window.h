// What the program does without a window: print its help, version or a
// usage error, list the ports, or send a text. The program's main thread,
// before any window exists.
#pragma once

#include <optional>

#include "cli/command_line.h"

namespace kalimbor::cli {

// The exit code when `line` asks for something that needs no window; nullopt
// when the window is wanted (kRun).
std::optional<int> RunWithoutWindow(const CommandLine& line);

}  // namespace kalimbor::cli
