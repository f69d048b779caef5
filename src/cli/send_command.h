// Sending from scripts: `kalimbor --send TEXT`. One frame goes out the way
// the window's connect, send and disconnect put it on the line, with no
// window, no display and no event loop: the serial port component runs
// without its event thread. Failures go to standard error, never into a
// box.
//
// The program's main thread, once the units have started, with no window.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "comm/comm.h"

namespace kalimbor::cli {

inline constexpr int kExitSendFailed = 1;  // the port or the write failed

struct SendContext {
  comm::Comm* comm = nullptr;                            // nullptr: the platform's
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: a real sleep
  std::optional<std::string> remembered;                 // the port of the window's last connect
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Where holders of ports listen; nullopt: the user's and the services'
  // runtime directories. An empty list looks for none.
  std::optional<std::vector<std::string>> holder_directories;
};

// The one line of `in`, read to its end: its bytes without the line's end
// ("\n" or "\r\n"), or a one-line problem (no line, more than one, longer
// than any text the display takes, a read error), without the program's
// name.
struct InputLine {
  std::string bytes;
  std::string problem;  // empty when the line was read
};
InputLine ReadOneLine(std::FILE* in);

// The port a send uses: the first --port, else the remembered port, else
// the declared one (COM1). A remembered port that is not there is not
// passed over for COM1: its open fails instead.
std::string SendPort(const CommandLine& line, const std::optional<std::string>& remembered);

// Sends the text of `line` (kSend, or kSendMessage with the message's text
// in send_text, never read from `in`) and returns the exit code: kExitOk;
// kExitUsage, with one line on `err` and nothing opened, for a text that
// is not valid UTF-8, holds a NUL or a line break, or is longer than the
// edit box takes, and for a standard input that is not one line;
// kExitSendFailed, with each failure as "kalimbor: PORT: " and the text
// the failure box would show (and its hint below), when the port or the
// write failed, RTS then dropped and the port closed as far as they still
// can be; kExitNotPrinted
// when --verbose's line could not be written after the frame went out.
int RunSendCommand(const CommandLine& line, const SendContext& context);

}  // namespace kalimbor::cli
