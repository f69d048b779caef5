// The program: its command line, then what it asks for, with a window or
// without one. The window lives in a module of its own, loaded only when
// it is wanted.
#include <dlfcn.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/without_window.h"

namespace {

constexpr const char* kModule = "kalimbor-window.so";
using RunWindow = int (*)(int argc, char** argv, const char* const* ports, int count);

// The directory of the running program, from the kernel, not from argv or
// the environment: nothing from outside chooses the code that is loaded.
std::string OwnDirectory() {
  std::array<char, PATH_MAX> path{};
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {};
  std::string own(path.data(), static_cast<std::size_t>(length));
  return own.substr(0, own.rfind('/'));
}

// Beside the program (a build tree), else in ../lib/kalimbor (installed).
void* LoadWindow(std::string& failure) {
  const std::string own = OwnDirectory();
  for (const std::string& candidate : {own + "/" + kModule, own + "/../lib/kalimbor/" + kModule}) {
    if (::access(candidate.c_str(), F_OK) != 0) continue;
    if (void* module = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL)) return module;
    failure = ::dlerror();
    return nullptr;
  }
  failure = std::string("no ") + kModule + " beside the program or in ../lib/kalimbor";
  return nullptr;
}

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
  void* module = LoadWindow(failure);
  const auto run = module != nullptr ? reinterpret_cast<RunWindow>(::dlsym(module, "KalimborRunWindow")) : nullptr;
  if (run == nullptr) {
    std::fprintf(stderr, "kalimbor: the window cannot be loaded: %s\n",
                 module != nullptr ? "it has no entry" : failure.c_str());
    return 1;
  }
  std::vector<QByteArray> ports;
  std::vector<const char*> names;
  for (const QString& port : line.ports) ports.push_back(port.toUtf8());
  for (const QByteArray& port : ports) names.push_back(port.constData());
  // The module stays loaded to the end: its objects live until exit.
  return run(argc, argv, names.data(), static_cast<int>(names.size()));
}
