// What this build's platform gives the layers above: its comm backends
// behind one router, and the wake-up for the event loop. CMake picks the
// file that defines these. Any thread.
#pragma once

#include <memory>

#include "comm/comm.h"
#include "comm/wake.h"

namespace kalimbor::comm::platform {

// Every port the platform can reach, by its device path. Lives for the
// whole process.
CommApi& Comm();

// Fails with the platform's error number when none can be made.
Result<std::unique_ptr<WakeSignal>> CreateWakeSignal();

}  // namespace kalimbor::comm::platform
