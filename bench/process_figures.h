// What the benchmarks of the holder read off a process and a line: its
// memory, descriptors and wake-ups from /proc, the end of a frame on a
// pseudo-terminal, the median and the slowest of a run. Header only.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/pty.h"

namespace kalimbor::bench {

using Clock = std::chrono::steady_clock;

// Waits for a whole frame on the pty; the time its last byte came.
inline std::optional<Clock::time_point> FrameEnd(const testing::Pty& pty, std::chrono::milliseconds limit) {
  const Clock::time_point give_up = Clock::now() + limit;
  while (Clock::now() < give_up) {
    pollfd ready{pty.master(), POLLIN, 0};
    if (::poll(&ready, 1, 5) <= 0) continue;
    std::array<char, 256> chunk{};
    const ssize_t got = ::read(pty.master(), chunk.data(), chunk.size());
    if (got > 0 && chunk[static_cast<std::size_t>(got) - 1] == '\xFF') return Clock::now();
  }
  return std::nullopt;
}

struct Spread {
  double median = 0;
  double most = 0;
};

inline Spread Of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

// A field of /proc/PID/status ("VmRSS"), as written there.
inline std::string Status(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
  }
  return "?";
}

// The context switches of all its threads so far: each one a wake-up.
inline long Switches(pid_t pid) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string key; status >> key;) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        long value = 0;
        status >> value;
        total += value;
      }
    }
  }
  return total;
}

inline std::size_t Descriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

}  // namespace kalimbor::bench
