// The event loop's wake-up on POSIX: an eventfd that the loop watches.
#pragma once

#include <memory>

#include "comm/comm.h"
#include "comm/wake.h"

namespace kalimbor::comm::posix {

// Fails with the errno when the system has no eventfd left. Any thread.
Result<std::unique_ptr<WakeSignal>> CreateEventFdWake();

}  // namespace kalimbor::comm::posix
