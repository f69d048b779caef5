// One overlapped request on a port: its OVERLAPPED, the manual-reset event
// that tells its end, the events a WaitCommEvent reports and the bytes a
// WriteFile sends. The driver uses them all until the request has ended, so
// a Request must outlive it; an owner that cannot end one keeps it (see
// SerialLine). One thread at a time.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/native_handle.h"
#include "comm/comm.h"

namespace kalimbor::comm::win32 {

class Request {
 public:
  // Fails with GetLastError() when no event can be made.
  static Result<std::unique_ptr<Request>> Make();

  explicit Request(base::UniqueHandle event) : event_(std::move(event)) {}
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() = default;

  // For a new request: the OVERLAPPED cleared, its event reset.
  OVERLAPPED* Start();
  [[nodiscard]] HANDLE Event() const { return event_.get(); }
  [[nodiscard]] OVERLAPPED* Overlapped() { return &overlapped_; }
  // Where a WaitCommEvent reports what happened.
  [[nodiscard]] DWORD* Happened() { return &happened_; }
  // A copy of `bytes` for a WriteFile, kept with the request.
  std::span<const std::byte> Keep(std::span<const std::byte> bytes);
  // Whether the request has ended, waiting up to `limit` for it.
  [[nodiscard]] bool EndsWithin(std::chrono::milliseconds limit) const;

 private:
  base::UniqueHandle event_;
  OVERLAPPED overlapped_{};
  DWORD happened_ = 0;
  std::vector<std::byte> bytes_;
};

// WaitForSingleObject's time-out until `deadline`, rounded up so a wait
// does not wake just short of it; INFINITE without one.
DWORD MillisecondsUntil(Deadline deadline);

}  // namespace kalimbor::comm::win32
