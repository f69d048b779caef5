// The end of a write: the driver may still hold bytes when WriteFile's
// request has ended (a USB adapter's own buffer). Calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "comm/comm.h"

namespace kalimbor::comm::win32 {

// Waits until `held_by_driver` reads 0 (success, value `taken`) or
// `deadline` passes (ERROR_TIMEOUT, with value `taken` less what the
// driver still holds), pausing about as long as the line needs for what is
// left. A failed reading fails the write with its error.
Result<std::size_t> WaitUntilSent(const std::function<Result<std::size_t>()>& held_by_driver, std::size_t taken,
                                  Deadline deadline, std::chrono::nanoseconds byte_time);

}  // namespace kalimbor::comm::win32
