// The application shell on Win32: the failure boxes as the platform's
// message boxes, the units' start, the main window's run, and the exit
// code. The window's program's main thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "form/views.h"

namespace kalimbor::win32window {

// The title the boxes are captioned with: the program's file name cut
// before its first ".", the first letter in upper case and the rest in
// lower; the window's program's "w" (kalimborw.exe, as pythonw.exe beside
// python.exe) is no part of it.
std::wstring ApplicationTitle(std::wstring_view executable_path);

// The failure boxes as MessageBoxW: a stop icon, one OK button, the
// details on their own lines below the text; modal to the window that is
// active (every window of the program is blocked), or to the whole
// program before any window. The focus returns to where it was after.
class MessageBoxes final : public form::FailureBoxView {
 public:
  void Show(const form::FailureBox& failure) override;
};

// The program with its window: the units' start (the 217 run-time error
// box when they fail), the window with `extra_ports` (--port) added, its
// message loop, the exit code.
int RunWindow(std::vector<std::string> extra_ports);

}  // namespace kalimbor::win32window
