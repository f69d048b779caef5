// The program: its command line, then what it asks for, with a window or
// without one.
#include <csignal>

#include <QStringList>

#include "cli/command_line.h"
#include "cli/without_window.h"
#include "window/display_check.h"
#include "window/shell.h"

int main(int argc, char** argv) {
  using namespace kalimbor;
  // Output into a pipe whose reader is gone is a failed write, reported
  // by exit code 1, not a death by SIGPIPE after a frame was sent.
  std::signal(SIGPIPE, SIG_IGN);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << cli::ArgumentText(argv[i]);
  // Before any window: printing and sending need no display.
  const cli::CommandLine line = cli::ParseCommandLine(arguments);
  if (const std::optional<int> done = cli::RunWithoutWindow(line)) return *done;
  // The window needs a display: said in one line before Qt is asked for one.
  if (const std::optional<int> refused = window::RefuseWithoutDisplay(window::ProcessEnvironment(), stderr)) {
    return *refused;
  }
  return window::RunWindow(argc, argv, line.ports);
}
