/*
 * Gathers every line into one string, in the order the ports were given, and writes it once, so a
 * single result decides the exit code.
 */
#include "cli/list_ports.h"

#include <QString>

#include "cli/command_line.h"
#include "ports/port_rows.h"
#include "runtime/failure.h"

namespace kalimbor::cli {

int ListPorts(const std::vector<comm::PortInfo>& found, std::FILE* out) {
  QString lines;
  for (const comm::PortInfo& port : found) {
    lines += QString::fromStdString(port.path) + QLatin1Char('\t') + ports::DescribePort(port) + QLatin1Char('\n');
  }
  return WriteText(out, lines) ? runtime::kExitOk : kExitNotPrinted;
}

}  // namespace kalimbor::cli
