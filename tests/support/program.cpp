/*
 * Runs one child process per object and turns its end into a single number. The constructor
 * gathers the child's output in a temporary file and spawns it; Running() polls and reaps it, and
 * Wait() and Stop() build on that poll. Once status_ is set the child has been reaped, and its PID
 * is neither signalled nor waited for again, since the kernel may give it to another process.
 */
#include "support/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/child_wait.h"

namespace kalimbor::testing {

namespace {

// An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
int StatusCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Program::Program(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
  std::string pattern = "/tmp/kalimbor-program-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("no file for the program's standard error");
  ::close(fd);
  errors_path_ = pattern;

  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    bool replaced = false;
    // The "=" keeps an own LANG=C from also displacing an inherited LANGUAGE.
    for (const std::string& own : environment) replaced = replaced || own.starts_with(std::string(name) + "=");
    if (!replaced) env.emplace_back(variable);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // These pointers reach into env's strings, so env must not change until the spawn is done.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {path};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // No O_CREAT, as mkstemp made the file; O_APPEND keeps the two separately opened descriptors
  // from overwriting each other's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, errors_path_.c_str(), O_WRONLY | O_APPEND, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_path_.c_str(), O_WRONLY | O_APPEND, 0);
  const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + path + ": error " + std::to_string(spawned));
  }
}

Program::~Program() {
  if (pid_ > 0 && !status_) EndChild(pid_, SIGKILL);
  ::unlink(errors_path_.c_str());
}

bool Program::Running() {
  if (status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = StatusCode(status);
    return false;
  }
  return true;
}

std::optional<int> Program::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Asked before the deadline is looked at, so a program that has already ended gives its code
  // even with a limit of zero.
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

std::optional<int> Program::Stop(int signal, std::chrono::milliseconds limit) {
  if (!Running()) return status_;
  ::kill(pid_, signal);
  if (std::optional<int> code = Wait(limit)) return code;
  const std::optional<int> status = EndChild(pid_, SIGKILL, std::chrono::seconds(10));
  // Kept although the caller gets nullopt, so that later calls and the destructor leave the PID
  // alone; without a usable status it counts as 137.
  status_ = status && *status >= 0 ? StatusCode(*status) : 128 + SIGKILL;
  return std::nullopt;
}

std::string Program::Errors() const {
  std::ifstream file(errors_path_);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace kalimbor::testing
