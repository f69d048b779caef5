// Bounded waits for a child process of a test: never a plain blocking
// waitpid(), which a child that does not end would hold until ctest's
// time-out. The test's thread.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

namespace kalimbor::testing {

// Waits up to `limit` for the child `pid` to end and reaps it: its wait
// status, -1 when it is no child of ours (already reaped); nullopt when it
// still runs.
inline std::optional<int> AwaitChild(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// Ends the child `pid` with `signal`, waiting up to `grace`; one still
// there then gets SIGKILL, and up to 10 s more. Its wait status, -1 when it
// is no child of ours, nullopt when not even SIGKILL ended it in time.
inline std::optional<int> EndChild(pid_t pid, int signal, std::chrono::milliseconds grace = std::chrono::seconds(10)) {
  if (pid <= 0) return -1;
  ::kill(pid, signal);
  if (std::optional<int> status = AwaitChild(pid, grace)) return status;
  ::kill(pid, SIGKILL);
  return AwaitChild(pid, std::chrono::seconds(10));
}

}  // namespace kalimbor::testing
