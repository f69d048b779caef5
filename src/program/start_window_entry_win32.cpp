// The window in the window's program on Windows, kalimborw.exe: its entry
// is linked in (window_entry_win32.cpp, the window's own), and called with
// the arguments in UTF-8.
#include <string>
#include <vector>

#include "program.h"
#include "window_entry.h"

namespace kalimbor::program {

int StartWindow(int /*argc*/, char** /*argv*/, const std::vector<std::string>& arguments,
                const cli::CommandLine& line) {
  std::vector<std::string> owned = arguments;
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<const char*> names;
  names.reserve(line.ports.size());
  for (const std::string& port : line.ports) names.push_back(port.c_str());
  // No broker on Windows: the command line refuses --mqtt there.
  return KalimborRunWindow(static_cast<int>(owned.size()), argv.data(), names.data(), static_cast<int>(names.size()),
                           nullptr);
}

}  // namespace kalimbor::program
