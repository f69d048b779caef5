#include "ports/port_rows.h"

#include <algorithm>
#include <utility>

#include "comm/platform/platform.h"

namespace kalimbor::ports {

namespace {

std::string DeviceOf(std::string_view name, const PortSource& source) {
  return source.present_device ? source.present_device(name) : std::string();
}

const comm::PortInfo* FoundFor(std::string_view name, const std::vector<comm::PortInfo>& found,
                               const PortSource& source) {
  const std::string device = DeviceOf(name, source);
  if (device.empty()) return nullptr;
  const auto match = std::find_if(found.begin(), found.end(), [&](const comm::PortInfo& port) {
    return source.present_device(port.path) == device;
  });
  return match == found.end() ? nullptr : &*match;
}

// What the backend says a port that was not found is: how a port on the
// network is reached ("sieťový port RFC 2217"); nothing for any other.
std::string DescribeByFacts(std::string_view name, const PortSource& source) {
  if (!source.facts) return {};
  const comm::PortFacts facts = source.facts(name);
  if (facts.place != comm::PortPlace::kNetwork || facts.protocol.empty()) return {};
  return "sieťový port " + facts.protocol;
}

}  // namespace

PortSource PlatformPorts() {
  return {.find = &comm::platform::FindPorts,
          .watch = &comm::platform::CreatePortWatch,
          .present_device = [](std::string_view name) { return comm::platform::Ports().PresentDevice(name); },
          .facts = [](std::string_view name) { return comm::platform::Ports().FactsOf(name); }};
}

std::string DescribePort(const comm::PortInfo& port) {
  std::string what;
  switch (port.kind) {
    case comm::PortKind::kUsb: {
      for (const std::string* part : {&port.manufacturer, &port.product}) {
        if (part->empty()) continue;
        if (!what.empty()) what += ' ';
        what += *part;
      }
      if (what.empty() && !port.vendor_id.empty()) what = "USB " + port.vendor_id + ":" + port.product_id;
      if (what.empty()) what = "USB";
      if (!port.serial_number.empty()) what += " (" + port.serial_number + ")";
      break;
    }
    case comm::PortKind::kBuiltIn:
      what = "vstavaný port";
      break;
    case comm::PortKind::kBluetooth:
      what = "Bluetooth";
      break;
    case comm::PortKind::kOther:
      what = "sériový port";
      break;
  }
  // The stable name tells two identical adapters apart.
  const std::string& stable = !port.by_id.empty() ? port.by_id : port.by_path;
  if (!stable.empty()) what += ", " + stable;
  return what;
}

std::vector<PortRow> PortRows(const std::vector<std::string>& declared, const std::vector<comm::PortInfo>& found,
                              const std::vector<std::string>& extra, const PortSource& source) {
  const auto describe = [&](const std::string& name) {
    const comm::PortInfo* port = FoundFor(name, found, source);
    return port != nullptr ? DescribePort(*port) : DescribeByFacts(name, source);
  };
  // The names given open a device of their own: a found port behind one of
  // them (a by-id name given) gets no second row.
  std::vector<std::pair<std::string, std::string>> named;
  for (const std::vector<std::string>* names : {&declared, &extra}) {
    for (const std::string& name : *names) {
      if (std::string device = DeviceOf(name, source); !device.empty()) named.emplace_back(name, std::move(device));
    }
  }
  const auto named_otherwise = [&named](const std::string& path, const std::string& device) {
    return std::any_of(named.begin(), named.end(),
                       [&](const auto& entry) { return entry.second == device && entry.first != path; });
  };
  std::vector<PortRow> rows;
  const auto has_row = [&rows](const std::string& name) {
    return std::any_of(rows.begin(), rows.end(), [&name](const PortRow& row) { return row.text == name; });
  };
  for (const std::string& name : declared) rows.push_back({name, describe(name)});
  for (const comm::PortInfo& port : found) {
    const std::string& name = port.path;
    const std::string device = DeviceOf(name, source);
    if (has_row(name) || (!device.empty() && named_otherwise(name, device))) continue;
    rows.push_back({name, DescribePort(port)});
  }
  for (const std::string& name : extra) {
    if (!has_row(name)) rows.push_back({name, describe(name)});
  }
  return rows;
}

bool PortPresent(std::string_view name, const PortSource& source) { return !DeviceOf(name, source).empty(); }

std::string StableNameOf(const std::string& name, const std::vector<comm::PortInfo>& found, const PortSource& source) {
  const comm::PortInfo* port = FoundFor(name, found, source);
  if (port == nullptr || port->path != name) return name;
  return comm::StableName(*port);
}

std::string StableNameNow(const std::string& name) {
  const PortSource source = PlatformPorts();
  // A name without a device file has no device behind it to name it by.
  std::string file = source.facts(name).device_file;
  if (file.empty()) return name;
  // The device behind the name, when it is a port found with a stable name
  // (a by-id name and its ttyUSB come out the same); else the device file
  // the name opens, so that COM1 and /dev/ttyS0 come out the same while a
  // link of a user's keeps its own name across plug-ins.
  const std::vector<comm::PortInfo> found = source.find();
  if (const comm::PortInfo* port = FoundFor(name, found, source)) {
    if (!port->by_id.empty() || !port->by_path.empty()) return comm::StableName(*port);
  }
  return file;
}

}  // namespace kalimbor::ports
