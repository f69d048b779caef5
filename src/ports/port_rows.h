// The serial ports in the user's words: what each is, the rows of a port
// list, and the name to remember for a port. Where the ports come from is
// handed in, so tests bring their own. Pure functions over what the source
// says: the thread that calls the source.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/comm.h"
#include "comm/ports.h"

namespace kalimbor::ports {

// Where the ports come from: the platform, or a test's own.
struct PortSource {
  std::function<std::vector<comm::PortInfo>()> find;
  std::function<comm::Result<std::unique_ptr<comm::PortWatch>>()> watch;
  // The device a name opens when it is there now, links resolved; else
  // empty.
  std::function<std::string(std::string_view name)> present_device;
};
PortSource PlatformPorts();

// A row of a port list: the name that is opened, and what it names.
struct PortRow {
  QString text;
  QString description;
  bool operator==(const PortRow&) const = default;
};

// What a found port is, in the window's words: "FTDI FT232R USB UART
// (A5XK3RJT)", "vstavaný port", followed by its stable name where udev
// made one.
QString DescribePort(const comm::PortInfo& port);

// The rows: `declared`, then each found port no earlier row opens, then
// each name of `extra` not among them. A row whose name opens a found
// port carries that port's description; a network name says what it is.
std::vector<PortRow> PortRows(const QStringList& declared, const std::vector<comm::PortInfo>& found,
                              const QStringList& extra, const PortSource& source);

// Whether `name` opens a device that is there now (a look, not an open).
bool PortPresent(const QString& name, const PortSource& source);

// The name to remember for a port: its stable name when `name` is the path
// of a port in `found` that has one, else `name`.
QString StableNameOf(const QString& name, const std::vector<comm::PortInfo>& found, const PortSource& source);

// The stable name of the port `name` opens now: the by-id or by-path name
// of the device behind it where udev made one, else the device file the
// name opens ("COM1" is /dev/ttyS0, a path is itself). A network name is
// itself. A look at sysfs and /dev, which opens nothing.
QString StableNameNow(const QString& name);

}  // namespace kalimbor::ports
