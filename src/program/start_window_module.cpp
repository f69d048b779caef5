// The window on Linux: its module, kalimbor-window.so, loaded into this
// process from the program's own directory, so that the program without a
// window maps no Qt GUI library, no X11 and no fontconfig.
#include <cstdio>
#include <string>
#include <vector>

#include "base/module.h"
#include "program.h"
#include "window_entry.h"

namespace kalimbor::program {

int StartWindow(int argc, char** argv, const std::vector<std::string>& /*arguments*/, const cli::CommandLine& line) {
  std::string failure;
  const auto run = reinterpret_cast<decltype(&KalimborRunWindow)>(
      base::ModuleEntry("kalimbor-window.so", "KalimborRunWindow", failure));
  if (run == nullptr) {
    std::fprintf(stderr, "kalimbor: the window cannot be loaded: %s\n", failure.c_str());
    return 1;
  }
  // The --port names in UTF-8, as the window's entry takes them.
  std::vector<const char*> names;
  names.reserve(line.ports.size());
  for (const std::string& port : line.ports) names.push_back(port.c_str());
  // Qt takes main()'s own argc and argv. The module stays loaded to the
  // end: its objects live until exit.
  return run(argc, argv, names.data(), static_cast<int>(names.size()), line.mqtt ? &*line.mqtt : nullptr);
}

}  // namespace kalimbor::program
