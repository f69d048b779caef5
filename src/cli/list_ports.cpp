#include "cli/list_ports.h"

#include <QString>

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
  QString lines;
  for (const ports::PortRow& row : ports::PortRows(kDeclared, found, {}, source)) {
    lines += QString::fromStdString(row.text) + QLatin1Char('\t') + QString::fromStdString(row.description) +
             QLatin1Char('\n');
  }
  return WriteText(out, lines) ? runtime::kExitOk : kExitNotPrinted;
}

}  // namespace kalimbor::cli
