// An event loop for a thread without Qt's: it waits, without waking up,
// until a watched handle is ready, a timer is due, or Quit() is called. A
// wake-up costs what is ready, not what is watched: the set of handles is
// kept by the system between waits (epoll on Linux; on Windows the thread
// pool's waits, which post to a completion port, so that more than 64
// handles can be watched) and the timers in a heap. A callback may run the loop again (RunOnce from inside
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
#include "base/native_handle.h"
#include "base/thread_check.h"
#include "base/wake.h"

namespace kalimbor::base {

class PollLoop final : public EventLoop {
 public:
  // The thread that runs the loop. Throws std::system_error when the system
  // has no wake or waiting set left (an eventfd, an epoll instance).
  PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;
  ~PollLoop() override;

  // The loop's thread.
  std::unique_ptr<Watch> WatchReadable(NativeHandle handle, std::function<void()> ready) override;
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

  // The handles waited on, kept from one wait to the next. CMake picks the
  // file that defines it (poll_loop_linux.cpp, poll_loop_win32.cpp). The
  // loop's thread.
  class Waiter {
   public:
    // Throws std::system_error when the system has none left.
    Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter();
    // `handle` waited on until Remove(handle); once each.
    void Add(NativeHandle handle);
    void Remove(NativeHandle handle);
    // Waits at most `timeout` ms (-1: no limit) and appends the handles
    // that are ready (or hung up) to `ready`.
    void Wait(int timeout, std::vector<NativeHandle>& ready);
    // Whether `handle` is ready now, without waiting.
    [[nodiscard]] bool Ready(NativeHandle handle) const;

   private:
    struct State;  // the platform's own
    const std::unique_ptr<State> state_;
  };

  struct Readable {
    NativeHandle handle{};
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
  void CallReady(std::vector<NativeHandle>& handles);
  void CallDue(Clock::time_point now, std::uint64_t made_before);

  ThreadCheck thread_;
  Wake wake_;
  Waiter waiter_;
  std::atomic<bool> quit_ = false;
  std::uint64_t next_id_ = 1;
  std::uint64_t rounds_ = 0;  // of CallReady, nested ones counted
  std::unordered_map<std::uint64_t, Readable> readable_;
  // Each watched handle's watches, in the order they were made.
  std::unordered_map<NativeHandle, std::vector<std::uint64_t>> by_handle_;
  std::unordered_map<std::uint64_t, Timer> timers_;
  // Every timer's time and id; an ended timer's stays until it comes to the
  // top, or the heap is rebuilt once most of it is ended ones.
  std::vector<std::pair<Clock::time_point, std::uint64_t>> heap_;
};

}  // namespace kalimbor::base
