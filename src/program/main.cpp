// The program: its command line, then what it asks for, with a window or
// without one. Without a window it is plain C++ and maps no Qt; how the
// window is started is the platform's (program.h).
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/without_window.h"
#include "program.h"

int main(int argc, char** argv) {
  using namespace kalimbor;
  program::PrepareProcess();
  const std::vector<std::string> arguments = program::Arguments(argc, argv);
  // Before any window: printing and sending need no display.
  const cli::CommandLine line = cli::ParseCommandLine(arguments);
  if (const std::optional<int> done = cli::RunWithoutWindow(line)) return *done;
  return program::StartWindow(argc, argv, arguments, line);
}
