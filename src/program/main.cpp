// The program: its command line, then what it asks for, with a window or
// without one. The window lives in a module of its own, loaded only when
// it is wanted.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/module.h"
#include "cli/command_line.h"
#include "cli/without_window.h"
#include "mqtt/settings.h"

namespace {

using RunWindow = int (*)(int argc, char** argv, const char* const* ports, int count,
                          const kalimbor::mqtt::Settings* mqtt);

}  // namespace

int main(int argc, char** argv) {
  using namespace kalimbor;
  // Output into a pipe whose reader is gone is a failed write, reported
  // by exit code 1, not a death by SIGPIPE after a frame was sent.
  std::signal(SIGPIPE, SIG_IGN);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << cli::ArgumentText(argv[i]);
  // Before any window: printing and sending need no display.
  const cli::CommandLine line = cli::ParseCommandLine(arguments);
  if (const std::optional<int> done = cli::RunWithoutWindow(line)) return *done;

  std::string failure;
  const auto run = reinterpret_cast<RunWindow>(base::ModuleEntry("kalimbor-window.so", "KalimborRunWindow", failure));
  if (run == nullptr) {
    std::fprintf(stderr, "kalimbor: the window cannot be loaded: %s\n", failure.c_str());
    return 1;
  }
  std::vector<QByteArray> ports;
  std::vector<const char*> names;
  ports.reserve(static_cast<std::size_t>(line.ports.size()));
  names.reserve(static_cast<std::size_t>(line.ports.size()));
  for (const QString& port : line.ports) ports.push_back(port.toUtf8());
  for (const QByteArray& port : ports) names.push_back(port.constData());
  // The module stays loaded to the end: its objects live until exit.
  return run(argc, argv, names.data(), static_cast<int>(names.size()), line.mqtt ? &*line.mqtt : nullptr);
}
