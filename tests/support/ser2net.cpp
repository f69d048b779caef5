/*
 * Starts serial-port servers as child processes on a loopback port and holds them until their
 * object goes. Both constructors prepare a private directory under /tmp, then hand StartListening
 * a function that builds the command line for a given port. That helper takes a port from
 * FreePort, spawns the server and polls Listening until the kernel's socket table shows this very
 * process on it. Nothing connects to the server to find out, so a server for one client at a time
 * is not disturbed by the check.
 */
#include "support/ser2net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/child_wait.h"

namespace kalimbor::testing {

namespace {

using namespace std::chrono_literals;

// Starts `argv` with `preload` preloaded, its output to /dev/null. In a
// sanitizer build the preloaded library brings the runtime into a server
// built without it; the server's own leaks are not ours.
pid_t Spawn(std::vector<std::string> argv, const std::string& preload) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited ASAN_OPTIONS is left out, so that the entry added below is the only one of that
    // name.
    if (!std::string_view(*entry).starts_with("ASAN_OPTIONS=")) env.emplace_back(*entry);
  }
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The servers talk to their terminal; the test's output stays the test's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path; it returns the error number
  // itself instead of setting errno.
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(spawned));
  return pid;
}

// The default pid of -1 means that no server came up; both constructors test for it.
struct Started {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// A server started with the arguments `arguments(port)` for a free port,
// once it listens there; tried again on another port if it lost that one
// meanwhile. pid -1 when it never listened.
Started StartListening(const std::function<std::vector<std::string>(std::uint16_t)>& arguments,
                       const std::string& preload) {
  // Up to five ports, each with 10 s to come up. The command line is built anew each time because
  // it contains the port. A failed spawn throws at once and is not tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t port = FreePort();
    const pid_t pid = Spawn(arguments(port), preload);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Listening(port, pid)) return {pid, port};
      // This waitpid also reaps the child, which is why EndChild below is skipped once ended is
      // true: the PID is no longer ours.
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (ended) break;  // the port was taken meanwhile: next one
      std::this_thread::sleep_for(10ms);
    }
    if (!ended) EndChild(pid, SIGKILL);
  }
  return {};
}

void End(pid_t pid) {
  // -1 stands for no server here, but kill() would take it as every process it may signal.
  if (pid < 0) return;
  EndChild(pid, SIGTERM);
}

}  // namespace

// Works in two steps: the socket table gives the inode of the socket listening on the port, then
// the process's open descriptors are searched for that inode.
bool Listening(std::uint16_t port, pid_t pid) {
  std::ifstream table("/proc/net/tcp");
  std::array<char, 32> hex{};
  std::snprintf(hex.data(), hex.size(), "0100007F:%04X", port);
  const std::string wanted = hex.data();
  std::string line;
  std::string inode;
  while (std::getline(table, line)) {
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout
    // inode": st 0A is LISTEN.
    std::istringstream fields(line);
    std::vector<std::string> field;
    for (std::string word; fields >> word;) field.push_back(word);
    // The size check guards field[9]; the heading line drops out because its second word is no
    // address.
    if (field.size() > 9 && field[1] == wanted && field[3] == "0A") inode = field[9];
  }
  if (inode.empty()) return false;
  // Another test's server may have taken the port meanwhile.
  const std::string socket = "socket:[" + inode + "]";
  std::error_code error;
  // With the error code, a process that has already gone gives an empty listing and so false, not
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string() == socket) return true;
  }
  return false;
}

// Binding to port 0 makes the kernel choose, and getsockname reads the choice back. The probe
// closes on return, so the port is only likely to be free still; StartListening copes with losing
// it.
std::uint16_t FreePort() {
  const base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  return ntohs(address.sin_port);
}

Ser2net::Ser2net(const std::string& device, Kind kind, const std::string& preload) : kind_(kind) {
  std::string pattern = "/tmp/kalimbor-ser2net-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no directory for ser2net's PID file");
  pid_dir_ = pattern;
  const auto arguments = [&](std::uint16_t port) {
    const std::string accepter = kind == Kind::kRfc2217 ? "telnet(rfc2217),tcp" : "tcp";
    // '#' stands for a line break in -Y strings.
    std::string config = "connection: &display#  accepter: ";
    config += accepter;
    config += ",127.0.0.1,";
    config += std::to_string(port);
    config += "#  connector: serialdev,";
    config += device;
    config += ",9600n81,local#  options:#    kickolduser: false";
    // ser2net removes its PID file as it ends: never a shared name.
    return std::vector<std::string>{KALIMBOR_SER2NET, "-n", "-u", "-P", pid_dir_ + "/ser2net.pid", "-Y", config};
  };
  const Started started = StartListening(arguments, preload);
  pid_ = started.pid;
  port_ = started.port;
  // The destructor does not run when a constructor throws, so the directory is removed here.
  if (pid_ < 0) {
    ::rmdir(pid_dir_.c_str());
    throw std::runtime_error("ser2net did not start listening");
  }
}

Ser2net::~Ser2net() {
  // Does nothing after Kill(). The PID file is unlinked below all the same, as a server ended by
  // SIGKILL cannot remove it and rmdir needs an empty directory.
  End(pid_);
  ::unlink((pid_dir_ + "/ser2net.pid").c_str());
  ::rmdir(pid_dir_.c_str());
}

std::string Ser2net::Name() const {
  return std::string(kind_ == Kind::kRfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

void Ser2net::Kill() {
  if (pid_ < 0) return;
  EndChild(pid_, SIGKILL);
  // Keeps the destructor, or a second Kill(), from signalling a PID that is no longer ours.
  pid_ = -1;
}

PyserialServer::PyserialServer(const std::string& device, const std::string& preload) {
  std::string pattern = "/tmp/kalimbor-pyserial-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no directory for the server's copy");
  dir_ = pattern;
  std::ifstream example(KALIMBOR_PYSERIAL_EXAMPLE);
  std::string script((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
  const std::string every_address = "srv.bind(('', args.localport))";
  // Must match the example's text exactly. An unreadable example gives an empty script and ends in
  // the same exception. Unpatched, the server would show up in the table under 00000000, which
  // Listening does not accept.
  const std::size_t at = script.find(every_address);
  if (at == std::string::npos) {
    ::rmdir(dir_.c_str());
    throw std::runtime_error(std::string("no bind to patch in ") + KALIMBOR_PYSERIAL_EXAMPLE);
  }
  script.replace(at, every_address.size(), "srv.bind(('127.0.0.1', args.localport))");
  const std::string copy = dir_ + "/rfc2217_server.py";
  // The temporary stream closes at the end of this statement, so the script is written out before
  // Python opens it.
  std::ofstream(copy) << script;
  const Started started = StartListening(
      [&](std::uint16_t port) {
        return std::vector<std::string>{KALIMBOR_PYTHON3, copy, "-p", std::to_string(port), device};
      },
      preload);
  pid_ = started.pid;
  port_ = started.port;
  if (pid_ < 0) {
    ::unlink(copy.c_str());
    ::rmdir(dir_.c_str());
    throw std::runtime_error("the python3-serial example server did not start listening");
  }
}

PyserialServer::~PyserialServer() {
  End(pid_);
  ::unlink((dir_ + "/rfc2217_server.py").c_str());
  ::rmdir(dir_.c_str());
}

std::string PyserialServer::Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

}  // namespace kalimbor::testing
