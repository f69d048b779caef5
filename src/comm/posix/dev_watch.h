// The watch on the device files ports appear as: inotify on /dev and on
// udev's /dev/serial, /dev/serial/by-id and /dev/serial/by-path. No thread,
// no polling: the owner's event loop waits on NativeHandle().
#pragma once

#include <memory>
#include <string>

#include "comm/comm.h"
#include "comm/ports.h"

namespace kalimbor::comm::posix {

// Watches `dev_root` for files made, removed or renamed in it, and the
// serial folders below it that exist now or appear later (Consume() follows
// them). Fails with the errno when inotify has no instance or watch left, or
// `dev_root` cannot be watched. The watch itself belongs to the thread
// whose event loop waits on it.
Result<std::unique_ptr<PortWatch>> CreateDevWatch(std::string dev_root = "/dev");

}  // namespace kalimbor::comm::posix
