// Qt's event loop as the layers below the window see one: a handle (a
// descriptor) that becomes readable gets its callback on the user-interface
// thread.
#pragma once

#include <functional>
#include <memory>

#include "base/event_loop.h"

namespace kalimbor::window {

class QtEventLoop final : public base::EventLoop {
 public:
  // User-interface thread, which runs Qt's event loop.
  std::unique_ptr<Watch> WatchReadable(base::NativeHandle handle, std::function<void()> ready) override;
  std::unique_ptr<Watch> At(Clock::time_point when, std::function<void()> due) override;
};

// The one QtEventLoop of the user-interface thread. User-interface thread.
QtEventLoop& UiLoop();

}  // namespace kalimbor::window
