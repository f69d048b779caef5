#include "comm/win32/until_sent.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "comm/win32/errors.h"
#include "comm/win32/request.h"

namespace kalimbor::comm::win32 {

Result<std::size_t> WaitUntilSent(const std::function<Result<std::size_t>()>& held_by_driver, std::size_t taken,
                                  Deadline deadline, std::chrono::nanoseconds byte_time) {
  for (;;) {
    const Result<std::size_t> held = held_by_driver();
    if (!held.ok()) return {taken, held.error};
    if (held.value == 0) return {taken, 0};
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) return {taken - std::min(held.value, taken), kTimedOut};
    // About as long as the line needs for what is left.
    Clock::duration pause =
        std::max<Clock::duration>(std::chrono::milliseconds(1), byte_time * static_cast<std::int64_t>(held.value));
    if (deadline) pause = std::min<Clock::duration>(pause, *deadline - now);
    ::Sleep(MillisecondsUntil(now + pause));
  }
}

}  // namespace kalimbor::comm::win32
