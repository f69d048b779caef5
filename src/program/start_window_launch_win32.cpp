// The window from the console program on Windows: kalimbor.exe starts the
// window's program, kalimborw.exe beside it, with the same arguments as
// they were written, and returns at once. The window's program runs on its
// own: it gets none of this console's handles, so a script that reads
// kalimbor.exe's output is not held up by the window, and closing the
// console does not close the window.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_text.h"
#include "base/native_handle.h"
#include "base/own_directory.h"
#include "base/utf16.h"
#include "base/wide_win32.h"
#include "cli/command_line.h"
#include "program.h"

namespace kalimbor::program {

namespace {

using base::Utf8;
using base::Wide;

constexpr std::wstring_view kWindowProgram = L"kalimborw.exe";

// What follows the program's own name on a command line, as written: the
// first argument is taken as CommandLineToArgvW takes it (quoted up to
// the next quote, else up to white space, no escapes), so that the window's
// program reads the same arguments from the rest.
std::wstring_view AfterProgramName(std::wstring_view command) {
  std::size_t at = 0;
  if (!command.empty() && command.front() == L'"') {
    const std::size_t close = command.find(L'"', 1);
    at = close == std::wstring_view::npos ? command.size() : close + 1;
  } else {
    while (at < command.size() && command[at] != L' ' && command[at] != L'\t') ++at;
  }
  return command.substr(at);
}

}  // namespace

int StartWindow(int /*argc*/, char** /*argv*/, const std::vector<std::string>& /*arguments*/,
                const cli::CommandLine& /*line*/) {
  const std::optional<std::string> directory = base::OwnDirectory();
  if (!directory) {
    cli::WriteText(stderr, "kalimbor: the window cannot be started: the program's own folder is not known\n");
    return 1;
  }
  const std::wstring program = Wide(*directory) + L"\\" + std::wstring(kWindowProgram);
  std::wstring command = L"\"" + program + L"\"" + std::wstring(AfterProgramName(::GetCommandLineW()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_DEFAULT_ERROR_MODE | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &started)) {
    const auto error = static_cast<int>(::GetLastError());
    cli::WriteText(stderr, "kalimbor: the window cannot be started: " + Utf8(program) + ": " + base::ErrorText(error) +
                               " (" + std::to_string(error) + ")\n");
    return 1;
  }
  const base::UniqueHandle process(started.hProcess);
  const base::UniqueHandle thread(started.hThread);
  return 0;
}

}  // namespace kalimbor::program
