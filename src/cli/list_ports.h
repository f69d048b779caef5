// --list-ports: the port list as the window's shows it, one port a line:
// the name --port takes for it, a tab, what the port is. The program's main
// thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/ports.h"

namespace kalimbor::cli {

// The device a name opens when it is there now (comm::Comm::PresentDevice).
using PresentDevice = std::function<std::string(std::string_view name)>;

// The rows of the window's list for the ports `found`: COM1 and COM2 first
// (each described when a found port is behind it), then each found port no
// earlier row opens. Returns 0, or kExitNotPrinted when the lines could not
// be written.
int ListPorts(const std::vector<comm::PortInfo>& found, const PresentDevice& present_device, std::FILE* out);

}  // namespace kalimbor::cli
