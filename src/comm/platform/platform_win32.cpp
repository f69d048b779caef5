#include <string_view>

#include "comm/net/net_comm.h"
#include "comm/platform/platform.h"
#include "comm/router.h"
#include "comm/win32/port_finder.h"
#include "comm/win32/serial_comm.h"

namespace kalimbor::comm::platform {

Comm& Ports() {
  static win32::SerialComm serial;
  static net::NetComm network;
  // Network names by their scheme; every other name goes to the serial
  // backend, which opens COM names only.
  static Router router({{&net::NetComm::Claims, &network}, {[](std::string_view /*name*/) { return true; }, &serial}});
  return router;
}

std::vector<PortInfo> FindPorts() { return win32::FindPorts(); }

Result<std::unique_ptr<PortWatch>> CreatePortWatch() { return win32::CreatePortWatch(); }

}  // namespace kalimbor::comm::platform
