// The window as a module of its own: the program maps Qt's GUI libraries
// only when a window is wanted, so that --send, --list-ports and --serve
// start and run without them.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mqtt/settings.h"
#include "window/display_check.h"
#include "window/shell.h"

// The module's one entry, found by name. The program's main thread, once
// its command line asked for the window. `ports`: the --port names;
// `mqtt`: the broker, or null.
extern "C" __attribute__((visibility("default"))) int KalimborRunWindow(int argc, char** argv, const char* const* ports,
                                                                        int count,
                                                                        const kalimbor::mqtt::Settings* mqtt) {
  // The window needs a display: said in one line before Qt is asked for one.
  if (const std::optional<int> refused =
          kalimbor::window::RefuseWithoutDisplay(kalimbor::window::ProcessEnvironment(), stderr)) {
    return *refused;
  }
  std::vector<std::string> extra;
  extra.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) extra.emplace_back(ports[i]);
  std::optional<kalimbor::mqtt::Settings> broker;
  if (mqtt != nullptr) broker = *mqtt;
  return kalimbor::window::RunWindow(argc, argv, std::move(extra), std::move(broker));
}
