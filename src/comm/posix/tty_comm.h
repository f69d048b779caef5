// The tty backend of the comm layer: a serial port is a tty, opened
// non-blocking and exclusively; its line is driven through termios and the
// modem-line ioctls. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/comm.h"

namespace kalimbor::comm::posix {

class TtyComm final : public Comm {
 public:
  // Maps a port name to a device file; an empty result means "no such
  // port" (ENOENT).
  using DeviceMap = std::function<std::string(std::string_view name)>;

  // The default map: "COMn" (n from 1 to 256, decimal, no leading zero)
  // names /dev/ttyS(n-1); an absolute path names itself (a device file, or
  // a link to one, such as /dev/serial/by-id/...); any other name nothing.
  static std::string DeviceFileOf(std::string_view name);

  TtyComm();

  // Tests point COM names at pseudo-terminals. Any thread.
  void SetDeviceMap(DeviceMap map);

  Result<std::unique_ptr<Line>> Open(std::string_view name) override;
  // A built-in port is one of the machine's own UARTs, /dev/ttyS*. Its
  // device file is the map's; its open is over at once.
  [[nodiscard]] PortFacts FactsOf(std::string_view name) const override;
  // The device file's target, when it is a character device now.
  [[nodiscard]] std::string PresentDevice(std::string_view name) const override;
  // The device's holder, from /proc (holders.h).
  [[nodiscard]] std::optional<Holder> HolderOf(std::string_view name) const override;

 private:
  // The device file the map gives `name`, or empty.
  [[nodiscard]] std::string MappedFile(std::string_view name) const;

  mutable std::mutex mu_;
  DeviceMap device_map_;
};

}  // namespace kalimbor::comm::posix
