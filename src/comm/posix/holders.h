// Who holds a serial device open, told from /proc as far as the caller may
// look: the process holding the device's lock (/proc/locks, which every
// user may read), else any process with the device among its open files
// (/proc/PID/fd, readable for one's own processes, or all of them as
// root). Only reads /proc, within fixed bounds. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/comm.h"

namespace kalimbor::comm::posix {

// The holder of the character device at `device` (a link is followed), or
// nullopt when none can be seen. `proc` is where procfs is mounted.
std::optional<Holder> FindHolder(const std::string& device, const std::string& proc = "/proc");

}  // namespace kalimbor::comm::posix
