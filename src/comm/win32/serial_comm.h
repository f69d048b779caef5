// The Win32 backend of the comm layer: a serial port is \\.\COMn, opened
// exclusively and overlapped, so that a write and the event wait can run
// at the same time on one line. Its error numbers are Win32's, from
// GetLastError() right after the call that failed (errors.h names the few
// it finds out itself). Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "comm/comm.h"

namespace kalimbor::comm::win32 {

class SerialComm final : public Comm {
 public:
  // The device a port name opens: "COMn" (n from 1 to 256, decimal, no
  // leading zero, the letters in either case, as Windows takes them) names
  // \\.\COMn; any other name names no port (empty). No other names: a name
  // comes from outside, and \\.\ reaches every device of the machine, its
  // disks included.
  static std::wstring DevicePathOf(std::string_view name);

  // ERROR_FILE_NOT_FOUND for a name that names no port, ERROR_ACCESS_DENIED
  // on Windows for a port another program holds.
  Result<std::unique_ptr<Line>> Open(std::string_view name) override;
  // A COM port's name does not tell whether a chip or a USB adapter is
  // behind it, and it has no device file: the port list follows Windows'
  // own notices of devices.
  [[nodiscard]] PortFacts FactsOf(std::string_view name) const override;
  // "COMn", as Windows spells it, while a device has that name now; else
  // empty.
  [[nodiscard]] std::string PresentDevice(std::string_view name) const override;
};

}  // namespace kalimbor::comm::win32
