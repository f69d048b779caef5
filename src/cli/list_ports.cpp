#include "cli/list_ports.h"

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "ports/port_rows.h"
#include "runtime/failure.h"

namespace kalimbor::cli {

namespace {

// The names the window's list is declared with, and starts on.
const std::vector<std::string> kDeclared = {"COM1", "COM2"};

}  // namespace

int ListPorts(const std::vector<comm::PortInfo>& found, const PresentDevice& present_device, std::FILE* out) {
  const ports::PortSource source{.present_device = present_device};
  std::string lines;
  for (const ports::PortRow& row : ports::PortRows(kDeclared, found, {}, source)) {
    lines += row.text + '\t' + row.description + '\n';
  }
  return WriteText(out, lines) ? runtime::kExitOk : kExitNotPrinted;
}

}  // namespace kalimbor::cli
