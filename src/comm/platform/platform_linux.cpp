#include <string_view>

#include "comm/platform/platform.h"
#include "comm/posix/posix_comm.h"
#include "comm/posix/wake_signal.h"
#include "comm/router.h"

namespace kalimbor::comm::platform {

CommApi& Comm() {
  static posix::PosixComm posix;
  // Every name goes to the tty backend, which knows which it can open.
  static Router router({{[](std::string_view /*path*/) { return true; }, &posix}});
  return router;
}

Result<std::unique_ptr<WakeSignal>> CreateWakeSignal() { return posix::CreateEventFdWake(); }

}  // namespace kalimbor::comm::platform
