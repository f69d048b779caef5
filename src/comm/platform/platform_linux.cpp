#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comm/net/net_comm.h"
#include "comm/net_name.h"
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

std::string DeviceFileOf(std::string_view port_name) { return posix::TtyComm::DeviceFileOf(port_name); }

std::string PresentDevice(std::string_view port_name) {
  // A server cannot be looked at without connecting to it: a well-formed
  // name counts as there.
  if (HasNetScheme(port_name)) return ParseNetName(port_name) ? std::string(port_name) : std::string();
  const std::string file = DeviceFileOf(port_name);
  if (file.empty()) return {};
  // Links resolved, so that a by-id name and its ttyUSB agree.
  std::array<char, PATH_MAX> resolved{};
  if (::realpath(file.c_str(), resolved.data()) == nullptr) return {};
  struct stat info {};
  if (::stat(resolved.data(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
  return resolved.data();
}

}  // namespace kalimbor::comm::platform
