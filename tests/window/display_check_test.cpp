// Whether the window has a display to start on, told from the environment
// before Qt is asked.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "window/display_check.h"

namespace kalimbor::window {
namespace {

TEST(DisplayCheck, SaysWhichVariableIsMissingForThePlatformAsked) {
  struct Case {
    std::map<std::string, std::string> set;
    std::optional<std::string> line;
  };
  const std::string use_send = "; to send from a script use --send";
  // Without QT_QPA_PLATFORM either variable is enough, and an empty one counts as unset. A
  // platform named alone needs its own variable, so "xcb" fails with only WAYLAND_DISPLAY set. A
  // list such as "wayland;xcb" passes if one entry can start, and "offscreen" and "vnc" need no
  // display.
  const std::vector<Case> cases = {
      {{}, "kalimbor: no display (DISPLAY and WAYLAND_DISPLAY are unset)" + use_send},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
       "kalimbor: no display (DISPLAY and WAYLAND_DISPLAY are unset)" + use_send},
      {{{"DISPLAY", ":0"}}, std::nullopt},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       "kalimbor: no display (DISPLAY is unset)" + use_send},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}},
       "kalimbor: no display (WAYLAND_DISPLAY is unset)" + use_send},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, std::nullopt},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
      {{{"QT_QPA_PLATFORM", "vnc:size=870x136"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Stands in for the process environment, so the test machine's own display has no say. An
    // absent name gives nullopt, an empty value the empty string.
    const Environment environment = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.set.find(name);
      if (found == c.set.end()) return std::nullopt;
      return found->second;
    };
    // An empty map has no first entry to read, hence the fixed text for it.
    SCOPED_TRACE(c.set.empty() ? "nothing set" : c.set.begin()->first + "=" + c.set.begin()->second);
    EXPECT_EQ(NoDisplayLine(environment), c.line);
  }
}

}  // namespace
}  // namespace kalimbor::window
