// The event loop of one thread, as the layers below the window see it: a
// descriptor that becomes readable gets its callback on that thread. The
// window's loop is Qt's; a program without a window runs a PollLoop.
#pragma once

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

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  virtual ~EventLoop() = default;

  // The loop's thread. Calls `ready` on this thread whenever `fd` is
  // readable, until the watch is destroyed; `ready` must read what made it
  // readable, or it is called again. The descriptor must outlive the watch.
  virtual std::unique_ptr<Watch> WatchReadable(int fd, std::function<void()> ready) = 0;
};

}  // namespace kalimbor::base
