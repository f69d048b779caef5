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
#include "comm/posix/posix_comm.h"
#include "comm/posix/wake_signal.h"
#include "comm/router.h"

namespace kalimbor::comm::platform {

CommApi& Comm() {
  static posix::PosixComm posix;
  static net::NetComm network;
  // Network names by their scheme; every other name goes to the tty
  // backend, which knows which it can open.
  static Router router({{&net::NetComm::Claims, &network}, {[](std::string_view /*path*/) { return true; }, &posix}});
  return router;
}

Result<std::unique_ptr<WakeSignal>> CreateWakeSignal() { return posix::CreateEventFdWake(); }

std::vector<PortInfo> FindPorts() { return posix::FindPorts({}); }

Result<std::unique_ptr<PortWatch>> CreatePortWatch() { return posix::CreateDevWatch("/dev"); }

std::string DeviceFileOf(std::string_view port_name) {
  std::string device_path = R"(\\.\)";
  device_path += port_name;
  return posix::PosixComm::DefaultDeviceMap(device_path);
}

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

bool IsBuiltInPort(std::string_view port_name) { return DeviceFileOf(port_name).starts_with("/dev/ttyS"); }

}  // namespace kalimbor::comm::platform
