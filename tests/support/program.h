// The real program started by a test, as a child of its own: its standard
// error in a file the test reads, ended by its PID. The test's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kalimbor::testing {

class Program {
 public:
  // Starts `path` with `arguments` and the test's environment plus
  // `environment` ("NAME=value" each, taking the place of a variable of the
  // same name). Throws std::runtime_error when it cannot start.
  Program(const std::string& path, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment = {});
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // Ends the program with SIGKILL if it still runs.
  ~Program();

  [[nodiscard]] pid_t Pid() const { return pid_; }
  // Whether it still runs (reaps it once it has ended).
  [[nodiscard]] bool Running();
  // Sends `signal` and waits up to `limit` for the end: the exit code, or
  // 128 + the signal it died of; nullopt when it did not end (it is then
  // killed).
  std::optional<int> Stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits up to `limit` for it to end by itself.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // What it wrote to standard error so far.
  [[nodiscard]] std::string Errors() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string errors_path_;
};

}  // namespace kalimbor::testing
