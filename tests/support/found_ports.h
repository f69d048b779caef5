// Ports as the finder reports them, made up for the tests of the port list
// and its rows, and a watch of them the test pokes.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "comm/ports.h"

namespace kalimbor::testing {

// A watch the test makes readable, as the kernel's would be on a change.
class TestWatch final : public comm::PortWatch {
 public:
  TestWatch() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  void Poke() const {
    const std::uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
  }
  void Consume() override {
    std::uint64_t count = 0;
    (void)!::read(fd_.get(), &count, sizeof count);
  }
  [[nodiscard]] base::NativeHandle NativeHandle() const override { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

// Names and the devices they open.
using Devices = std::map<std::string, std::string>;

inline comm::PortInfo Ftdi(const std::string& path, const std::string& serial) {
  comm::PortInfo port;
  port.path = path;
  port.kind = comm::PortKind::kUsb;
  port.manufacturer = "FTDI";
  port.product = "FT232R USB UART";
  port.serial_number = serial;
  port.vendor_id = "0403";
  port.product_id = "6001";
  if (!serial.empty()) port.by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0";
  return port;
}

inline comm::PortInfo Uart(const std::string& path) {
  comm::PortInfo port;
  port.path = path;
  port.kind = comm::PortKind::kBuiltIn;
  return port;
}

// The device a name opens, as `devices` says, else a found port's own
// path; empty for a name that opens nothing there.
inline std::string PresentIn(const Devices& devices, const std::vector<comm::PortInfo>& found, std::string_view name) {
  if (const auto entry = devices.find(std::string(name)); entry != devices.end()) return entry->second;
  const bool is_found =
      std::any_of(found.begin(), found.end(), [&](const comm::PortInfo& port) { return port.path == name; });
  return is_found ? std::string(name) : std::string();
}

}  // namespace kalimbor::testing
