// What this build's platform gives the layers above: its comm backends
// behind one router, and the serial ports it has. CMake picks the file that
// defines these. Any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/comm.h"
#include "comm/ports.h"

namespace kalimbor::comm::platform {

// Every port the platform can reach, by its name. Lives for the whole
// process.
Comm& Ports();

// The serial ports present now, in a stable order, found without opening
// any of them. Never fails: what cannot be read is left out.
std::vector<PortInfo> FindPorts();

// A watch on the places ports appear in. Fails with the platform's error
// number when none can be made.
Result<std::unique_ptr<PortWatch>> CreatePortWatch();

// The device file a port name opens ("COM1" is /dev/ttyS0; a path is
// itself), or empty for a name that opens nothing.
std::string DeviceFileOf(std::string_view port_name);

// The device a port name opens, links resolved, when a character device is
// there now (a look, not an open); else empty. Two names open the same
// device when these agree. A well-formed network name is itself.
std::string PresentDevice(std::string_view port_name);

}  // namespace kalimbor::comm::platform
