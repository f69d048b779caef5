// The stop of an event wait on Windows, which cannot be lost: a
// manual-reset event that the waiter waits on beside its WaitCommEvent and
// that stays set once set, however close to the start of the wait it comes.
// The waiter ends its own WaitCommEvent when it sees it (serial_line.cpp);
// Set() returns once the waiter has left the wait.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/native_handle.h"
#include "comm/comm.h"

namespace kalimbor::comm::win32 {

class Win32WaitStop final : public WaitStop {
 public:
  // A stop for the waits on the line `owner` (only compared, never used).
  // Fails with GetLastError() when no event can be made. Any thread.
  static Result<std::shared_ptr<Win32WaitStop>> Create(const void* owner);

  Win32WaitStop(base::UniqueHandle event, const void* owner) : event_(std::move(event)), owner_(owner) {}
  Win32WaitStop(const Win32WaitStop&) = delete;
  Win32WaitStop& operator=(const Win32WaitStop&) = delete;
  ~Win32WaitStop() override = default;

  // Any thread.
  void Set() override;
  [[nodiscard]] bool IsSet() const override;

  // The waiting thread: false when the stop is set already, and no wait may
  // start; else the caller is in the wait until it calls Leave().
  bool Enter();
  void Leave();

  // Any thread.
  [[nodiscard]] HANDLE Event() const { return event_.get(); }
  [[nodiscard]] const void* Owner() const { return owner_; }

 private:
  const base::UniqueHandle event_;
  const void* const owner_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  bool in_wait_ = false;
};

}  // namespace kalimbor::comm::win32
