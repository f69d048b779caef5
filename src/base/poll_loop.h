// An event loop on poll(), for a thread without Qt's: it waits, without
// waking up, until a watched descriptor is readable, a timer is due, or
// Quit() is called.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/event_loop.h"
#include "base/thread_check.h"
#include "base/wake_fd.h"

namespace kalimbor::base {

class PollLoop final : public EventLoop {
 public:
  // The thread that runs the loop. Throws std::system_error when the system
  // has no eventfd left.
  PollLoop();

  // The loop's thread.
  std::unique_ptr<Watch> WatchReadable(int fd, std::function<void()> ready) override;
  std::unique_ptr<Watch> At(Clock::time_point when, std::function<void()> due) override;

  // The loop's thread. Waits until something is ready or `until` (nullopt:
  // no limit), and handles what is ready then. False once Quit() was called.
  bool RunOnce(std::optional<Clock::time_point> until = std::nullopt);
  // Runs until Quit().
  void Run();
  // Runs until `done` holds (checked after each round) or `until` passes;
  // whether `done` held. The loop's thread.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point until);
  // Any thread: Run() and RunOnce() return as soon as they can.
  void Quit();

 private:
  class Entry;
  using Callback = std::shared_ptr<const std::function<void()>>;
  struct Readable {
    int fd = -1;
    Callback ready;
  };
  struct Timer {
    Clock::time_point when;
    Callback due;
  };
  void Forget(std::uint64_t id);

  ThreadCheck thread_;
  WakeFd wake_;
  std::atomic<bool> quit_ = false;
  std::uint64_t next_id_ = 1;
  // By id, the order they were made in.
  std::map<std::uint64_t, Readable> readable_;
  std::map<std::uint64_t, Timer> timers_;
};

}  // namespace kalimbor::base
