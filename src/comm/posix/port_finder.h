// Finds the machine's serial ports from sysfs, the way udev and the usual
// serial libraries do, without opening any tty: an open raises DTR and RTS,
// which resets many boards. Any thread.
#pragma once

#include <string>
#include <vector>

#include "comm/ports.h"

namespace kalimbor::comm::posix {

// Where sysfs and the device files are; tests point them at made-up trees.
struct FinderRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// The ttys of <sys>/class/tty with a device behind them (and the RFCOMM
// links, which have none) whose character device <dev>/NAME exists, with
// their USB facts and their names under <dev>/serial/by-id and by-path, in
// natural order of their paths (ttyS2 before ttyS10). What cannot be read
// is left out or left empty; every value read is cut to 256 bytes and made
// printable on one line.
std::vector<PortInfo> FindPorts(const FinderRoots& roots = {});

}  // namespace kalimbor::comm::posix
