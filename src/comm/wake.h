// Wakes the user-interface thread through its event loop. Not a serial
// call: the event thread uses it to hand its deliveries over. The platform
// makes it (comm/platform).
#pragma once

namespace kalimbor::comm {

// Set() from any thread makes NativeHandle() readable until Consume() on
// the waiting side.
class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  virtual ~WakeSignal() = default;

  // Any thread.
  virtual void Set() = 0;
  // The thread whose event loop watches NativeHandle().
  virtual void Consume() = 0;
  // A descriptor the event loop can watch for reading. Any thread.
  [[nodiscard]] virtual int NativeHandle() const = 0;
};

}  // namespace kalimbor::comm
