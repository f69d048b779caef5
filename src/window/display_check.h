// Whether the window has a display to start on, asked before Qt is: Qt
// without one aborts with a message that points nowhere useful. The
// program's main thread, before any Qt GUI object exists.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace kalimbor::window {

// What an environment variable is set to; nullopt when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment ProcessEnvironment();

// Why the window cannot start, as the one line to print (without its line
// end), or nullopt when a display is named: DISPLAY or WAYLAND_DISPLAY, as
// the platform QT_QPA_PLATFORM names needs; a platform that needs neither
// (offscreen, vnc, eglfs) always passes.
std::optional<std::string> NoDisplayLine(const Environment& environment);

// Prints the line on `err` and returns the exit code 1 when there is no
// display; nullopt otherwise.
std::optional<int> RefuseWithoutDisplay(const Environment& environment, std::FILE* err);

// While it lives, a fatal message of Qt's (the display that is named cannot
// be reached: no X server there) ends the program with one line on standard
// error and exit code 1 instead of an abort. Around the QApplication's
// construction.
class DisplayStartGuard {
 public:
  DisplayStartGuard();
  DisplayStartGuard(const DisplayStartGuard&) = delete;
  DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;
  ~DisplayStartGuard();
};

inline constexpr int kExitNoDisplay = 1;

}  // namespace kalimbor::window
