#include "comm/win32/wait_stop.h"

#include "comm/win32/errors.h"

namespace kalimbor::comm::win32 {

Result<std::shared_ptr<Win32WaitStop>> Win32WaitStop::Create(const void* owner) {
  base::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return {nullptr, LastError()};
  return {std::make_shared<Win32WaitStop>(std::move(event), owner), 0};
}

void Win32WaitStop::Set() {
  std::unique_lock lock(mu_);
  set_ = true;
  // A manual-reset event stays signalled: a waiter that has not yet begun
  // to wait for it finds it set when it does.
  ::SetEvent(event_.get());
  cv_.wait(lock, [this] { return !in_wait_; });
}

bool Win32WaitStop::IsSet() const {
  const std::lock_guard lock(mu_);
  return set_;
}

bool Win32WaitStop::Enter() {
  const std::lock_guard lock(mu_);
  if (set_) return false;
  in_wait_ = true;
  return true;
}

void Win32WaitStop::Leave() {
  {
    const std::lock_guard lock(mu_);
    in_wait_ = false;
  }
  cv_.notify_all();
}

}  // namespace kalimbor::comm::win32
