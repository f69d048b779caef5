/*
 * Runs the windowed program from process setup to exit code. RunWindow prepares DPI and common
 * controls, starts the units, then makes the message loop and the main window and hands the window
 * to form::RunMainWindow. The shell and its boxes are made first, so that they outlive the
 * callbacks that refer to them and can still report once the window is gone.
 */
#include "win32window/shell.h"

#include <commctrl.h>

#include <chrono>
#include <cwctype>
#include <memory>
#include <thread>
#include <utility>

#include "comm/platform/platform.h"
#include "config/port_memory.h"
#include "form/form1_declaration.h"
#include "form/main_window.h"
#include "form/shell.h"
#include "runtime/failure.h"
#include "runtime/units.h"
#include "win32window/main_window.h"
#include "win32window/message_loop.h"
#include "win32window/wide.h"

namespace kalimbor::win32window {

namespace {

void RealSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::wstring ModulePath() {
  // A path that does not fit is cut and the buffer's own size returned, so only a smaller result
  // is whole. The buffer doubles from 260 to 520 and on to 33280, the last size tried.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    if (got < path.size()) {
      path.resize(got);
      return path;
    }
    if (path.size() >= 32768) return {};  // longer than any path Windows has
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::wstring ApplicationTitle(std::wstring_view executable_path) {
  const std::size_t slash = executable_path.find_last_of(L"\\/");
  std::wstring name(slash == std::wstring_view::npos ? executable_path : executable_path.substr(slash + 1));
  if (const std::size_t stop = name.find(L'.'); stop != std::wstring::npos) name.resize(stop);
  // "C:\bin\kalimborw.exe" is "kalimborw" by now and ends as "Kalimbor"; a name of "w" alone
  // stays, so that the title is not emptied.
  if (name.size() > 1 && (name.back() == L'w' || name.back() == L'W')) name.pop_back();
  for (std::size_t i = 0; i < name.size(); ++i) {
    name[i] = static_cast<wchar_t>(i == 0 ? std::towupper(name[i]) : std::towlower(name[i]));
  }
  return name;
}

void MessageBoxes::Show(const form::FailureBox& failure) {
  std::wstring text = Wide(failure.text);
  if (!failure.details.empty()) text += L"\n\n" + Wide(failure.details);
  HWND owner = failure.over_window ? ::GetActiveWindow() : nullptr;
  const HWND focus = ::GetFocus();
  // With an owner the box disables it; without one every window of the
  // thread. MessageBoxW's one button is the system's "OK".
  ::MessageBoxW(owner, text.c_str(), Wide(failure.caption).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | (owner == nullptr ? MB_TASKMODAL : MB_APPLMODAL));
  // The box runs its own message loop, in which the control may have been destroyed or disabled.
  if (focus != nullptr && ::IsWindow(focus) && ::IsWindowEnabled(focus)) ::SetFocus(focus);
}

int RunWindow(std::vector<std::string> extra_ports) {
  // The window scales itself by each monitor's DPI, and is told when it
  // changes.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  INITCOMMONCONTROLSEX controls{.dwSize = sizeof(INITCOMMONCONTROLSEX),
                                .dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  MessageBoxes boxes;
  form::Shell shell(Utf8(ApplicationTitle(ModulePath())), boxes);
  if (const std::optional<runtime::Failure> failure = runtime::StartUnits()) {
    shell.ShowRunTimeError(failure->message);
    return runtime::kExitUnitFailure;
  }
  try {
    // Declared before the window, so destroyed after it: the window keeps a reference to the loop.
    MessageLoop loop;
    // Rethrown inside Guard, so that a failure from a loop callback takes the same path as one
    // from a form handler.
    loop.SetFailureHandler(
        [&shell](std::exception_ptr failure) { shell.Guard([&failure] { std::rethrow_exception(failure); }); });
    config::PortMemory memory;
    const form::Setup setup = form::ProgramSetup(memory, std::move(extra_ports), std::nullopt);
    MainWindow window(
        comm::platform::Ports(), loop, [&shell](const std::function<void()>& handler) { shell.Guard(handler); },
        form::Sleeper(&RealSleep));
    return form::RunMainWindow(window, shell, form::Form1Declaration(), setup);
  } catch (...) {
    // Unwinding has already destroyed the window and the loop here.
    shell.ShowLastChance(runtime::DescribeCurrentException());
    return form::kExitWindowFailure;
  }
}

}  // namespace kalimbor::win32window
