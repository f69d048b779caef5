// The program's command line: its options, the help and version texts, and
// the actions that print and exit. Parsed before any window exists, so
// --help, --version and --send need no display. Arguments are the bytes the
// kernel hands over; text is UTF-8.
//
// User-interface thread, before any window.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/settings.h"

namespace kalimbor::cli {

inline constexpr int kExitNotPrinted = 1;  // what was asked for could not be printed
inline constexpr int kExitUsage = 2;       // the command line was not understood

struct CommandLine {
  enum class Action { kRun, kListPorts, kHelp, kVersion, kUsageError, kSend, kServe, kSendMessage, kListMessages };
  Action action = Action::kRun;
  std::vector<std::string> ports;  // the --port values in the order given, later repeats of the same text dropped
  std::string error;               // kUsageError: one line, e.g. "kalimbor: unknown option 'x'"
  std::string send_text;           // kSend: the argument's bytes, never empty; "-" for a line of standard input
  bool verbose = false;
  std::string socket_group;  // kServe: the group admitted to the socket besides the user, or empty
  // kServe and kRun: the broker to take texts from and publish the status
  // to, or none.
  std::optional<mqtt::Settings> mqtt;
  int message = 0;  // kSendMessage: the saved message's number, from 1

  [[nodiscard]] bool SendsStandardInput() const { return action == Action::kSend && send_text == "-"; }
};

// `arguments[0]` is the program's path, each argument its bytes as given
// (argv). A value follows its option after "=" or as the next argument,
// whatever it starts with; "--" ends the options; -h and -v may go
// together ("-hv"), and --h and --v are -h and -v. A usage error wins over
// --help, which wins over --version, which wins over --send, --message,
// --serve, --list-ports and --list-messages; of the usage errors an
// unknown option comes first, then a missing or an unexpected value, then
// an argument that is no option. --send, --message and --serve go with one
// --port at most, never with each other or with a list; --socket-group
// only with --serve; --mqtt with --serve or the window, with a --topic or a
// --status-topic, its other options only with it; the text of --send is
// kept as its bytes and checked only when it is sent, whatever it starts
// with, the files of --mqtt are kept as their bytes and checked only when
// they are read, and the N of --message must be a number from 1 (whether
// the message exists is known only when the file is read). A port name's
// bytes that are not UTF-8 read as U+FFFD. In an error line a control
// character and a byte that is not UTF-8 show as "?". A port named as the
// window's box shows it is the port it means: a name without a slash is
// /dev/serial/by-id/NAME, /dev/serial/by-path/NAME or /dev/NAME, the first
// that `there` finds (a "tty" or "rfcomm" name found nowhere is /dev/NAME,
// a "usb-" name /dev/serial/by-id/NAME), COM1 stays itself, and HOST:PORT
// without a scheme is a usage error that shows how to write a network
// port. `there` tells whether anything is at a path (empty: a look at this
// machine, which opens nothing).
using PathLook = std::function<bool(const std::string& path)>;
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const PathLook& there = {});

// What --help prints on stdout, and what follows the error line on stderr:
// "Usage: kalimbor [options]" and one line for each option, ending in a
// newline.
std::string UsageText();

// "kalimbor" and the version, without a newline.
std::string VersionText();

// `text` with each byte that is not part of a UTF-8 sequence as U+FFFD and
// each control character as "?": one line of standard error, of a log or
// of an answer, whatever a name or a failure holds.
std::string OneLine(std::string_view text);

// Writes `text` and flushes, each byte of it that is not part of a UTF-8
// sequence as U+FFFD; false when it did not all get out (a full disk, a
// closed pipe).
bool WriteText(std::FILE* stream, std::string_view text);

// Writes the help or the version to `out`, or the error line and then the
// usage to `err`, and returns the exit code: 0 for help and version,
// kExitNotPrinted when they could not be written, kExitUsage for a usage
// error. Returns nullopt for the other actions, where the caller goes on.
std::optional<int> RunPrintingActions(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace kalimbor::cli
