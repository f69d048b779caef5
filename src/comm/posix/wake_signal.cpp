/*
 * Wraps one eventfd as a WakeSignal: Set signals it, Consume drains it, and the event loop watches
 * that same descriptor through NativeHandle.
 */
#include "comm/posix/wake_signal.h"

#include <utility>

#include "comm/posix/event_fd.h"

namespace kalimbor::comm::posix {

namespace {

class EventFdWake final : public WakeSignal {
 public:
  explicit EventFdWake(base::UniqueFd fd) : fd_(std::move(fd)) {}
  void Set() override { SignalEventFd(fd_.get()); }
  void Consume() override { DrainEventFd(fd_.get()); }
  [[nodiscard]] int NativeHandle() const override { return fd_.get(); }

 private:
  // Owned here, so the number NativeHandle gave out must not be watched after this object is gone.
  base::UniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<WakeSignal>> CreateEventFdWake() {
  Result<base::UniqueFd> fd = MakeEventFd();
  if (!fd.ok()) return {nullptr, fd.error};
  return {std::make_unique<EventFdWake>(std::move(fd.value)), 0};
}

}  // namespace kalimbor::comm::posix
