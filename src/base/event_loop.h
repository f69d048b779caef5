// The event loop of one thread, as the layers below the window see it: a
// platform handle that becomes ready (a descriptor readable on POSIX, a
// HANDLE signalled on Windows), or a time that comes, gets its callback on
// that thread. The window's loop is Qt's; a program without a window runs
// a PollLoop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/native_handle.h"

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

  // The loop's thread. Calls `ready` on this thread whenever `handle` is
  // ready (readable), until the watch is destroyed; `ready` must take what
  // made it ready, or it is called again. The handle must outlive the
  // watch.
  virtual std::unique_ptr<Watch> WatchReadable(NativeHandle handle, std::function<void()> ready) = 0;

  // The loop's thread. Calls `due` once on this thread at `when`, or as
  // soon after as the loop gets to it, unless the watch is destroyed first.
  virtual std::unique_ptr<Watch> At(Clock::time_point when, std::function<void()> due) = 0;
};

}  // namespace kalimbor::base
