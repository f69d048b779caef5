// The window in the window's program on Windows, kalimborw.exe: linked in
// rather than loaded, since the program is the window's alone.
#include <string>
#include <vector>

#include "mqtt/settings.h"
#include "win32window/shell.h"
#include "window_entry.h"

// The program's main thread, once its command line asked for the window.
// `mqtt` is always null here: the command line refuses --mqtt on Windows.
extern "C" int KalimborRunWindow(int /*argc*/, char** /*argv*/, const char* const* ports, int count,
                                 const kalimbor::mqtt::Settings* /*mqtt*/) {
  std::vector<std::string> extra;
  extra.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) extra.emplace_back(ports[i]);
  return kalimbor::win32window::RunWindow(std::move(extra));
}
