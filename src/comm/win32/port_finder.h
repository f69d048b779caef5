// Finds the machine's serial ports on Windows without opening any: the
// names in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where every serial driver
// enters its ports while they are there, with what the configuration
// manager knows of each device (SetupAPI): its friendly name, its maker and
// its bus. Watches that key for ports that come and go. Any thread, but a
// watch belongs to the thread whose event loop waits on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "comm/ports.h"

namespace kalimbor::comm::win32 {

// What SetupAPI says of the device behind a port, by its "COMn" name.
struct DeviceFacts {
  std::string friendly_name;  // "USB Serial Port (COM3)"
  std::string manufacturer;   // "FTDI"
  std::string enumerator;     // the bus: "USB", "FTDIBUS", "ACPI", "BTHENUM"
};

// One entry of SERIALCOMM: the driver's device ("\Device\Serial0") and
// the port's name ("COM1").
struct MappedPort {
  std::string device;
  std::string name;
};

// A port's facts from its entry and its device's: "COM1" as the path
// (the name that is opened), the kind from the bus, or from the driver's
// device name where SetupAPI knows nothing of it (under Wine, which lists
// no ports there: "\Device\Serial0" is a UART of the machine), the
// friendly name without its "(COMn)" as the product. Pure.
PortInfo PortOf(const MappedPort& mapped, const DeviceFacts* device);

// Every port of SERIALCOMM whose name is a COM port's, once, in the order
// of their numbers. What cannot be read is left out or left empty; every
// value read is cut to 256 bytes and made printable on one line.
std::vector<PortInfo> FindPorts();

// Signalled once the device map may have changed (a port entered or
// removed, SERIALCOMM made): a registry change notification on
// HKLM\HARDWARE\DEVICEMAP and what lies below it. Fails with the Win32
// error when the key cannot be opened or watched.
Result<std::unique_ptr<PortWatch>> CreatePortWatch();

}  // namespace kalimbor::comm::win32
