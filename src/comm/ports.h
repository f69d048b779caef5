// The serial ports the machine has, as facts for the layers above to word,
// and a watch that tells when they may have changed. Not serial calls: the
// platform finds and watches them (comm/platform). No texts here.
#pragma once

#include <string>
#include <vector>

#include "base/native_handle.h"

namespace kalimbor::comm {

enum class PortKind {
  kBuiltIn,    // a UART of the machine (ttyS with a real type, ttyAMA, ...)
  kUsb,        // a USB adapter or board (ttyUSB, ttyACM, ...)
  kBluetooth,  // an RFCOMM link
  kOther,      // a tty with a device behind it, of no kind above
};

struct PortInfo {
  std::string path;  // the device file that is opened, e.g. /dev/ttyUSB0
  PortKind kind = PortKind::kOther;
  // USB only, as the device reports them; printable, without controls.
  std::string manufacturer;
  std::string product;
  std::string serial_number;
  std::string vendor_id;   // four hex digits, or empty
  std::string product_id;  // four hex digits, or empty
  // The stable names udev made for it, or empty.
  std::string by_id;    // /dev/serial/by-id/...
  std::string by_path;  // /dev/serial/by-path/...

  bool operator==(const PortInfo&) const = default;
};

// The name to keep for a port across plug-ins: its by-id name, else its
// by-path name, else its path.
inline const std::string& StableName(const PortInfo& port) {
  if (!port.by_id.empty()) return port.by_id;
  if (!port.by_path.empty()) return port.by_path;
  return port.path;
}

// Readable on NativeHandle() once ports may have come or gone; the owner
// then calls Consume() and finds the ports again. Nothing is readable while
// nothing changes. The thread whose event loop watches it.
class PortWatch {
 public:
  PortWatch() = default;
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;
  virtual ~PortWatch() = default;

  // Takes what is pending and follows directories that have appeared.
  virtual void Consume() = 0;
  [[nodiscard]] virtual base::NativeHandle NativeHandle() const = 0;
};

}  // namespace kalimbor::comm
