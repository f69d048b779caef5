// The program: its command line, then what it asks for, with a window or
// without one. The window lives in a module of its own, loaded only when
// it is wanted; the program without it is plain C++ and maps no Qt.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/module.h"
#include "cli/command_line.h"
#include "cli/without_window.h"
#include "mqtt/settings.h"

namespace {

using RunWindow = int (*)(int argc, char** argv, const char* const* ports, int count,
                          const kalimbor::mqtt::Settings* mqtt);

}  // namespace

int main(int argc, char** argv) {
  using namespace kalimbor;
  // Output into a pipe whose reader is gone is a failed write, reported
  // by exit code 1, not a death by SIGPIPE after a frame was sent.
  std::signal(SIGPIPE, SIG_IGN);
  // Each argument's bytes as the kernel handed them over.
  const std::vector<std::string> arguments(argv, argv + argc);
  // Before any window: printing and sending need no display.
  const cli::CommandLine line = cli::ParseCommandLine(arguments);
  if (const std::optional<int> done = cli::RunWithoutWindow(line)) return *done;

  std::string failure;
  const auto run = reinterpret_cast<RunWindow>(base::ModuleEntry("kalimbor-window.so", "KalimborRunWindow", failure));
  if (run == nullptr) {
    std::fprintf(stderr, "kalimbor: the window cannot be loaded: %s\n", failure.c_str());
    return 1;
  }
  // The --port names in UTF-8, as the window's entry takes them.
  std::vector<const char*> names;
  names.reserve(line.ports.size());
  for (const std::string& port : line.ports) names.push_back(port.c_str());
  // The module stays loaded to the end: its objects live until exit.
  return run(argc, argv, names.data(), static_cast<int>(names.size()), line.mqtt ? &*line.mqtt : nullptr);
}
