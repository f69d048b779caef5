#include "comm/win32/request.h"

#include <algorithm>

#include "comm/win32/errors.h"

namespace kalimbor::comm::win32 {

Result<std::unique_ptr<Request>> Request::Make() {
  base::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return {nullptr, LastError()};
  return {std::make_unique<Request>(std::move(event)), 0};
}

OVERLAPPED* Request::Start() {
  ::ResetEvent(event_.get());
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_.get();
  happened_ = 0;
  return &overlapped_;
}

std::span<const std::byte> Request::Keep(std::span<const std::byte> bytes) {
  bytes_.assign(bytes.begin(), bytes.end());
  return bytes_;
}

bool Request::EndsWithin(std::chrono::milliseconds limit) const {
  return ::WaitForSingleObject(event_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

DWORD MillisecondsUntil(Deadline deadline) {
  if (!deadline) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  // Longer waits than INFINITE - 1 ms (49 days) would mean no limit at all.
  constexpr std::chrono::milliseconds kLongest(INFINITE - 1);
  return static_cast<DWORD>(std::clamp(left, std::chrono::milliseconds(0), kLongest).count());
}

}  // namespace kalimbor::comm::win32
