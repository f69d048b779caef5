// A write that cannot hang: the bytes go to the driver as one request, and
// the write ends when the driver holds none of them or its time-out runs
// out. Calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

#include "comm/comm.h"

namespace kalimbor::comm::posix {

// Writes all of `bytes` to the non-blocking tty `fd` and waits until the
// driver holds none of them. value is the number taken; ETIMEDOUT once
// `deadline` passes (what the driver still holds of the bytes is then
// discarded), EIO for a tty that hung up. `byte_time` paces the waiting.
Result<std::size_t> WriteAll(int fd, std::span<const std::byte> bytes, Deadline deadline,
                             std::chrono::nanoseconds byte_time);

// The end of a write: waits until `held_by_driver` reads 0 (success) or
// `deadline` passes (ETIMEDOUT, with value = `taken` less what the driver
// still holds), pausing about as long as the line needs for what is left.
// A failed reading fails the write with its error.
Result<std::size_t> WaitUntilSent(const std::function<Result<std::size_t>()>& held_by_driver, std::size_t taken,
                                  Deadline deadline, std::chrono::nanoseconds byte_time);

// The driver's output queue in bytes.
Result<std::size_t> HeldByDriver(int fd);

}  // namespace kalimbor::comm::posix
