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
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace kalimbor::testing {

namespace {

using namespace std::chrono_literals;

// A port the kernel had free a moment ago.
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

}  // namespace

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
    if (field.size() > 9 && field[1] == wanted && field[3] == "0A") inode = field[9];
  }
  if (inode.empty()) return false;
  // Another test's server may have taken the port meanwhile.
  const std::string socket = "socket:[" + inode + "]";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string() == socket) return true;
  }
  return false;
}

Ser2net::Ser2net(const std::string& device, Kind kind, const std::string& preload) : kind_(kind) {
  std::string pattern = "/tmp/kalimbor-ser2net-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no directory for ser2net's PID file");
  pid_dir_ = pattern;
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = FreePort();
    const std::string accepter = kind == Kind::kRfc2217 ? "telnet(rfc2217),tcp" : "tcp";
    // '#' stands for a line break in -Y strings.
    std::string config = "connection: &display#  accepter: ";
    config += accepter;
    config += ",127.0.0.1,";
    config += std::to_string(port_);
    config += "#  connector: serialdev,";
    config += device;
    config += ",9600n81,local#  options:#    kickolduser: false";
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("ASAN_OPTIONS=")) env.emplace_back(*entry);
    }
    if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
    // In a sanitizer build the preloaded library brings the runtime into a
    // server built without it; the server's own leaks are not ours.
    env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = KALIMBOR_SER2NET;
    std::string foreground = "-n";
    std::string no_locks = "-u";
    std::string pid_flag = "-P";
    // ser2net removes its PID file as it ends: never a shared name.
    std::string pid_file = pid_dir_ + "/ser2net.pid";
    std::string yaml = "-Y";
    std::vector<char*> argv = {program.data(),
                               foreground.data(),
                               no_locks.data(),
                               pid_flag.data(),
                               pid_file.data(),
                               yaml.data(),
                               const_cast<char*>(config.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ser2net talks to its terminal; the test's output stays the test's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program + ": error " + std::to_string(spawned));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Listening(port_, pid)) {
        pid_ = pid;
        break;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // the port was taken meanwhile: next one
      std::this_thread::sleep_for(10ms);
    }
    if (pid_ < 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) {
    ::rmdir(pid_dir_.c_str());
    throw std::runtime_error("ser2net did not start listening");
  }
}

Ser2net::~Ser2net() {
  if (pid_ >= 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unlink((pid_dir_ + "/ser2net.pid").c_str());
  ::rmdir(pid_dir_.c_str());
}

std::string Ser2net::Name() const {
  return std::string(kind_ == Kind::kRfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

void Ser2net::Kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace kalimbor::testing
