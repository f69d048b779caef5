// --list-ports: the serial ports found, one a line: the path, a tab, what
// the port is. The program's main thread.
#pragma once

#include <cstdio>
#include <vector>

#include "comm/ports.h"

namespace kalimbor::cli {

// Returns 0, or kExitNotPrinted when the lines could not be written.
int ListPorts(const std::vector<comm::PortInfo>& found, std::FILE* out);

}  // namespace kalimbor::cli
