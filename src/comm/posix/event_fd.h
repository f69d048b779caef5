// An eventfd as a flag that wakes poll(): once signalled it stays readable
// until drained. Any thread.
#pragma once

#include "base/unique_fd.h"
#include "comm/comm.h"

namespace kalimbor::comm::posix {

// Non-blocking and close-on-exec; the errno when the system has none left.
Result<base::UniqueFd> MakeEventFd();
void SignalEventFd(int fd);
void DrainEventFd(int fd);

}  // namespace kalimbor::comm::posix
