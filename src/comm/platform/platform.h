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

// Every port the platform can reach, by its name, and what each name is
// (Comm::FactsOf, Comm::PresentDevice). Lives for the whole process.
Comm& Ports();

// The serial ports present now, in a stable order, found without opening
// any of them. Never fails: what cannot be read is left out.
std::vector<PortInfo> FindPorts();

// A watch on the places ports appear in. Fails with the platform's error
// number when none can be made.
Result<std::unique_ptr<PortWatch>> CreatePortWatch();

}  // namespace kalimbor::comm::platform
