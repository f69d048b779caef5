#include <string>
#include <string_view>

#include "comm/net/net_comm.h"
#include "comm/platform/platform.h"
#include "comm/posix/dev_watch.h"
#include "comm/posix/port_finder.h"
#include "comm/posix/tty_comm.h"
#include "comm/router.h"

namespace kalimbor::comm::platform {

Comm& Ports() {
  static posix::TtyComm tty;
  static net::NetComm network;
  // Network names by their scheme; every other name goes to the tty
  // backend, which knows which it can open.
  static Router router({{&net::NetComm::Claims, &network}, {[](std::string_view /*name*/) { return true; }, &tty}});
  return router;
}

std::vector<PortInfo> FindPorts() { return posix::FindPorts({}); }

Result<std::unique_ptr<PortWatch>> CreatePortWatch() { return posix::CreateDevWatch("/dev"); }

}  // namespace kalimbor::comm::platform
