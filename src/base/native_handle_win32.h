// What an event loop waits on, on Windows: a waitable HANDLE (an event, a
// change notification, a pipe's event). It must stay signalled until its
// owner takes what made it ready, as a manual-reset event does: an
// auto-reset event's signal would be taken by the loop's own wait. CMake
// makes this base/native_handle.h in a Windows build.
#pragma once

#include <windows.h>

#include <utility>

namespace kalimbor::base {

using NativeHandle = HANDLE;

// The owner of a NativeHandle: closes it when it goes. Any thread, as long
// as one owner is not shared between threads while it is changed.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Both of the API's "no handle" values are held as none: CreateFileW
  // fails with INVALID_HANDLE_VALUE, CreateEventW with null.
  explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != nullptr; }
  // Closes the handle held, if any, and holds `handle` instead.
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace kalimbor::base
