// A flag that wakes an event loop from any thread: a handle that the loop
// sees ready from Set() until Consume(). Each platform's file makes it (an
// eventfd on Linux).
#pragma once

#include "base/native_handle.h"

namespace kalimbor::base {

class Wake {
 public:
  // Throws std::system_error when the system has none left. Any thread.
  Wake();

  // Any thread.
  void Set() const;
  // The waiting side's thread.
  void Consume() const;
  // What to watch (EventLoop::WatchReadable). Any thread.
  [[nodiscard]] NativeHandle Handle() const { return handle_.get(); }

 private:
  UniqueHandle handle_;
};

}  // namespace kalimbor::base
