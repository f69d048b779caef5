// The program's command line: its options, the help and version texts, and
// the actions that print and exit. Parsed before any QApplication exists,
// so --help and --version need no display.
//
// User-interface thread, before any window.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace kalimbor::app {

inline constexpr int kExitNotPrinted = 1;  // what was asked for could not be printed
inline constexpr int kExitUsage = 2;       // the command line was not understood

struct CommandLine {
  enum class Action { kRun, kListPorts, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  QStringList ports;  // the --port values in the order given, later repeats of the same text dropped
  QString error;      // kUsageError: one line, e.g. "kalimbor: unknown option 'x'"
};

// `arguments[0]` is the program's path, as QCoreApplication::arguments()
// gives it. A usage error wins over --help, which wins over --version, which
// wins over --list-ports. Needs no QCoreApplication.
CommandLine ParseCommandLine(const QStringList& arguments);

// What --help prints on stdout, and what follows the error line on stderr:
// "Usage: kalimbor [options]" and one line for each option, ending in a
// newline.
QString UsageText();

// "kalimbor" and the version, without a newline.
QString VersionText();

// Writes the help or the version to `out`, or the error line and then the
// usage to `err`, and returns the exit code: 0 for help and version,
// kExitNotPrinted when they could not be written, kExitUsage for a usage
// error. Returns nullopt for kRun and kListPorts, where
// the caller goes on.
std::optional<int> RunPrintingActions(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace kalimbor::app
