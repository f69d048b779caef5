// The event loop of one thread, as the layers below the window see it: a
// descriptor that becomes readable, or a time that comes, gets its callback
// on that thread. The window's loop is Qt's; a program without a window
// runs a PollLoop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kalimbor::base {

class EventLoop {
 public:
  // Destroying a watch ends its callbacks: none comes after. The loop's
  // thread.
  class Watch {
   public:
    Watch() = default;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    virtual ~Watch() = default;
  };

  using Clock = std::chrono::steady_clock;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  virtual ~EventLoop() = default;

  // The loop's thread. Calls `ready` on this thread whenever `fd` is
  // readable, until the watch is destroyed; `ready` must read what made it
  // readable, or it is called again. The descriptor must outlive the watch.
  virtual std::unique_ptr<Watch> WatchReadable(int fd, std::function<void()> ready) = 0;

  // The loop's thread. Calls `due` once on this thread at `when`, or as
  // soon after as the loop gets to it, unless the watch is destroyed first.
  virtual std::unique_ptr<Watch> At(Clock::time_point when, std::function<void()> due) = 0;
};

}  // namespace kalimbor::base
