// The serial ports in the user's words: what each is, the rows of a port
// list, and the name to remember for a port. Where the ports come from, and
// what each name is, is handed in, so tests bring their own. Pure functions
// over what the source says: the thread that calls the source. Text is
// UTF-8.
#pragma once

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
  // empty (comm::Comm::PresentDevice).
  std::function<std::string(std::string_view name)> present_device;
  // What a name is, as its backend says (comm::Comm::FactsOf); empty: no
  // backend is asked, and a name not found says nothing.
  std::function<comm::PortFacts(std::string_view name)> facts;
};
PortSource PlatformPorts();

// A row of a port list: the name that is opened, and what it names.
struct PortRow {
  std::string text;
  std::string description;
  bool operator==(const PortRow&) const = default;
};

// What a found port is, in the window's words: "FTDI FT232R USB UART
// (A5XK3RJT)", "vstavaný port", followed by its stable name where udev
// made one.
std::string DescribePort(const comm::PortInfo& port);

// The rows: `declared`, then each found port no earlier row opens, then
// each name of `extra` not among them. A row whose name opens a found
// port carries that port's description; a network port says how it is
// reached.
std::vector<PortRow> PortRows(const std::vector<std::string>& declared, const std::vector<comm::PortInfo>& found,
                              const std::vector<std::string>& extra, const PortSource& source);

// Whether `name` opens a device that is there now (a look, not an open).
bool PortPresent(std::string_view name, const PortSource& source);

// The name to remember for a port: its stable name when `name` is the path
// of a port in `found` that has one, else `name`.
std::string StableNameOf(const std::string& name, const std::vector<comm::PortInfo>& found, const PortSource& source);

// The stable name of the port `name` opens now: the by-id or by-path name
// of the device behind it where udev made one, else the device file the
// name opens ("COM1" is /dev/ttyS0, a path is itself). A name without a
// device file (a network port's) is itself. A look at sysfs and /dev,
// which opens nothing.
std::string StableNameNow(const std::string& name);

}  // namespace kalimbor::ports
