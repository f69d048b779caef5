// An event loop for a thread without Qt's: it waits, without waking up,
// until a watched descriptor is readable, a timer is due, or Quit() is
// called. A wake-up costs what is ready, not what is watched: the set of
// descriptors is kept by the system between waits (epoll on Linux) and the
// timers in a heap. A callback may run the loop again (RunOnce from inside
// a callback): what the outer round had left is then done by the inner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/event_loop.h"
#include "base/thread_check.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"

namespace kalimbor::base {

class PollLoop final : public EventLoop {
 public:
  // The thread that runs the loop. Throws std::system_error when the system
  // has no eventfd or epoll instance left.
  PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;
  ~PollLoop() override;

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

  // The descriptors waited on, kept from one wait to the next. CMake picks
  // the file that defines it (epoll on Linux). The loop's thread.
  class Waiter {
   public:
    // Throws std::system_error when the system has none left.
    Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter();
    // `fd` waited on for reading until Remove(fd); once each.
    void Add(int fd);
    void Remove(int fd);
    // Waits at most `timeout` ms (-1: no limit) and appends the descriptors
    // that are readable (or hung up) to `ready`.
    void Wait(int timeout, std::vector<int>& ready);

   private:
    UniqueFd handle_;
    // Those the system would not keep (a regular file, out of memory):
    // looked at with poll() beside it, at each wait.
    std::vector<int> apart_;
  };

  struct Readable {
    int fd = -1;
    Callback ready;
  };
  struct Timer {
    Clock::time_point when;
    Callback due;
  };
  // The heap's order: the earliest first, and of one time the first made.
  struct Later {
    bool operator()(const std::pair<Clock::time_point, std::uint64_t>& a,
                    const std::pair<Clock::time_point, std::uint64_t>& b) const {
      return a.first != b.first ? a.first > b.first : a.second > b.second;
    }
  };
  void Forget(std::uint64_t id);
  // The earliest timer still wanted, its ended ones dropped off the top.
  std::optional<Clock::time_point> NextDue();
  void CallReady(std::vector<int>& fds);
  void CallDue(Clock::time_point now, std::uint64_t made_before);

  ThreadCheck thread_;
  WakeFd wake_;
  Waiter waiter_;
  std::atomic<bool> quit_ = false;
  std::uint64_t next_id_ = 1;
  std::uint64_t rounds_ = 0;  // of CallReady, nested ones counted
  std::unordered_map<std::uint64_t, Readable> readable_;
  // Each watched descriptor's watches, in the order they were made.
  std::unordered_map<int, std::vector<std::uint64_t>> by_fd_;
  std::unordered_map<std::uint64_t, Timer> timers_;
  // Every timer's time and id; an ended timer's stays until it comes to the
  // top, or the heap is rebuilt once most of it is ended ones.
  std::vector<std::pair<Clock::time_point, std::uint64_t>> heap_;
};

}  // namespace kalimbor::base
