// The program's command line: its options, the help and version texts, and
// the actions that print and exit. Parsed before any QApplication exists,
// so --help, --version and --send need no display.
//
// User-interface thread, before any window.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mqtt/settings.h"

namespace kalimbor::cli {

inline constexpr int kExitNotPrinted = 1;  // what was asked for could not be printed
inline constexpr int kExitUsage = 2;       // the command line was not understood

struct CommandLine {
  enum class Action { kRun, kListPorts, kHelp, kVersion, kUsageError, kSend, kServe, kSendMessage, kListMessages };
  Action action = Action::kRun;
  QStringList ports;  // the --port values in the order given, later repeats of the same text dropped
  QString error;      // kUsageError: one line, e.g. "kalimbor: unknown option 'x'"
  QString send_text;  // kSend: the text as given, never empty; "-" for a line of standard input
  bool verbose = false;
  QString socket_group;  // kServe: the group admitted to the socket besides the user, or empty
  // kServe and kRun: the broker to take texts from and publish the status
  // to, or none.
  std::optional<mqtt::Settings> mqtt;
  int message = 0;  // kSendMessage: the saved message's number, from 1

  [[nodiscard]] bool SendsStandardInput() const { return action == Action::kSend && send_text == u"-"; }
};

// An argument's bytes as text: UTF-8, with each byte that is not part of a
// valid UTF-8 sequence kept as the lone surrogate U+DC80 + (byte - 0x80),
// so that --send can refuse a text that is not UTF-8 (nothing valid decodes
// to a lone surrogate). Standard input's line is decoded the same way.
QString ArgumentText(std::string_view bytes);

// `arguments[0]` is the program's path, as QCoreApplication::arguments()
// gives it, each decoded as ArgumentText() does. A usage error wins over
// --help, which wins over --version, which wins over --send, --message,
// --serve, --list-ports and --list-messages. --send, --message and --serve
// go with one --port at most, never with each other or with a list;
// --socket-group only with --serve; --mqtt with --serve or the window,
// with a --topic or a --status-topic, its other options only with it; the
// text of --send is checked only when it is sent, whatever it starts with,
// the files of --mqtt only when they are read, and the N of --message must
// be a number from 1 (whether the message exists is known only when the
// file is read). A port name's bytes that were not UTF-8 read as U+FFFD.
// A port named as the window's box shows it is the port it means: a name
// without a slash is /dev/serial/by-id/NAME, /dev/serial/by-path/NAME or
// /dev/NAME, the first that `there` finds (a "tty" or "rfcomm" name found
// nowhere is /dev/NAME, a "usb-" name /dev/serial/by-id/NAME), COM1 stays
// itself, and HOST:PORT without a scheme is a usage error that shows how
// to write a network port. `there` tells whether anything is at a path
// (empty: a look at this machine, which opens nothing). Needs no
// QCoreApplication.
using PathLook = std::function<bool(const std::string& path)>;
CommandLine ParseCommandLine(const QStringList& arguments, const PathLook& there = {});

// What --help prints on stdout, and what follows the error line on stderr:
// "Usage: kalimbor [options]" and one line for each option, ending in a
// newline.
QString UsageText();

// "kalimbor" and the version, without a newline.
QString VersionText();

// `text` with its control characters as "?": one line of standard error,
// of a log or of an answer, whatever a name or a failure holds.
QString OneLine(QString text);

// Writes `text` in UTF-8 and flushes; false when it did not all get out
// (a full disk, a closed pipe).
bool WriteText(std::FILE* stream, const QString& text);

// Writes the help or the version to `out`, or the error line and then the
// usage to `err`, and returns the exit code: 0 for help and version,
// kExitNotPrinted when they could not be written, kExitUsage for a usage
// error. Returns nullopt for the other actions, where the caller goes on.
std::optional<int> RunPrintingActions(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace kalimbor::cli
