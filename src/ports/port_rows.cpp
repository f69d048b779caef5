/*
 * Turns serial ports and given names into list rows, descriptions and names worth remembering.
 * Names are compared by the device they open: DeviceOf asks the source for it, and FoundFor looks
 * for the found port whose path opens the same one, so a link and its ttyUSB file count as one
 * port. PortRows and the stable-name functions build on that pair. Nothing is cached; each call
 * asks the source again.
 */
#include "ports/port_rows.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "comm/net_name.h"
#include "comm/platform/platform.h"

namespace kalimbor::ports {

namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string DeviceOf(const QString& name, const PortSource& source) {
  // A source without present_device makes every name count as absent, instead of throwing
  // bad_function_call.
  return source.present_device ? source.present_device(name.toStdString()) : std::string();
}

const comm::PortInfo* FoundFor(const QString& name, const std::vector<comm::PortInfo>& found,
                               const PortSource& source) {
  const std::string device = DeviceOf(name, source);
  if (device.empty()) return nullptr;
  const auto match = std::find_if(found.begin(), found.end(), [&](const comm::PortInfo& port) {
    // Called unchecked: a device that is not empty proves that present_device is set.
    return source.present_device(port.path) == device;
  });
  // The pointer goes into `found`, so the caller's vector must outlive it unchanged.
  return match == found.end() ? nullptr : &*match;
}

}  // namespace

PortSource PlatformPorts() {
  return {.find = &comm::platform::FindPorts,
          .watch = &comm::platform::CreatePortWatch,
          .present_device = &comm::platform::PresentDevice};
}

QString DescribePort(const comm::PortInfo& port) {
  QString what;
  switch (port.kind) {
    case comm::PortKind::kUsb: {
      QStringList words;
      for (const std::string* part : {&port.manufacturer, &port.product}) {
        if (!part->empty()) words << FromUtf8(*part);
      }
      // The ids step in only when both names are empty; with one name present, that one stands
      // alone.
      if (words.isEmpty() && !port.vendor_id.empty()) {
        words << QStringLiteral("USB %1:%2").arg(FromUtf8(port.vendor_id), FromUtf8(port.product_id));
      }
      if (words.isEmpty()) words << QStringLiteral("USB");
      what = words.join(QLatin1Char(' '));
      if (!port.serial_number.empty()) what += QStringLiteral(" (%1)").arg(FromUtf8(port.serial_number));
      break;
    }
    case comm::PortKind::kBuiltIn:
      what = QStringLiteral("vstavaný port");
      break;
    case comm::PortKind::kBluetooth:
      what = QStringLiteral("Bluetooth");
      break;
    case comm::PortKind::kOther:
      what = QStringLiteral("sériový port");
      break;
  }
  // The stable name tells two identical adapters apart.
  const std::string& stable = !port.by_id.empty() ? port.by_id : port.by_path;
  if (!stable.empty()) what += QStringLiteral(", ") + FromUtf8(stable);
  return what;
}

std::vector<PortRow> PortRows(const QStringList& declared, const std::vector<comm::PortInfo>& found,
                              const QStringList& extra, const PortSource& source) {
  const auto describe = [&](const QString& name) {
    // A device match is tried before the name is read as a network one; a name that is neither,
    // such as an unplugged port's, gets an empty description.
    const comm::PortInfo* port = FoundFor(name, found, source);
    if (port != nullptr) return DescribePort(*port);
    if (const std::optional<comm::NetName> net = comm::ParseNetName(name.toStdString())) {
      return net->protocol == comm::NetProtocol::kRfc2217 ? QStringLiteral("sieťový port RFC 2217")
                                                          : QStringLiteral("sieťový port TCP");
    }
    return QString();
  };
  // The names given open a device of their own: a found port behind one of
  // them (a by-id name given) gets no second row.
  std::vector<std::pair<QString, std::string>> named;
  for (const QStringList* names : {&declared, &extra}) {
    for (const QString& name : *names) {
      if (std::string device = DeviceOf(name, source); !device.empty()) named.emplace_back(name, std::move(device));
    }
  }
  const auto named_otherwise = [&named](const QString& path, const std::string& device) {
    // A name equal to the path does not count, else a port given as /dev/ttyUSB0 in `extra` would
    // lose its place among the found ports.
    return std::any_of(named.begin(), named.end(),
                       [&](const auto& entry) { return entry.second == device && entry.first != path; });
  };
  std::vector<PortRow> rows;
  const auto has_row = [&rows](const QString& name) {
    return std::any_of(rows.begin(), rows.end(), [&name](const PortRow& row) { return row.text == name; });
  };
  for (const QString& name : declared) rows.push_back({name, describe(name)});
  for (const comm::PortInfo& port : found) {
    const QString name = FromUtf8(port.path);
    const std::string device = DeviceOf(name, source);
    // With /dev/ttyUSB0 found and only its by-id name in `extra`, the path is skipped here and the
    // loop below adds the by-id name with the port's description. A port whose device no longer
    // resolves still gets a row.
    if (has_row(name) || (!device.empty() && named_otherwise(name, device))) continue;
    rows.push_back({name, DescribePort(port)});
  }
  for (const QString& name : extra) {
    // Rows added by this loop count too, so a name repeated in `extra` appears once.
    if (!has_row(name)) rows.push_back({name, describe(name)});
  }
  return rows;
}

bool PortPresent(const QString& name, const PortSource& source) { return !DeviceOf(name, source).empty(); }

QString StableNameOf(const QString& name, const std::vector<comm::PortInfo>& found, const PortSource& source) {
  const comm::PortInfo* port = FoundFor(name, found, source);
  // Only the port's own path is exchanged; another link to the same device is kept as it was
  // given.
  if (port == nullptr || port->path != name.toStdString()) return name;
  return FromUtf8(comm::StableName(*port));
}

QString StableNameNow(const QString& name) {
  if (comm::HasNetScheme(name.toStdString())) return name;
  // The device behind the name, when it is a port found with a stable name
  // (a by-id name and its ttyUSB come out the same); else the device file
  // the name opens, so that COM1 and /dev/ttyS0 come out the same while a
  // link of a user's keeps its own name across plug-ins.
  const PortSource source = PlatformPorts();
  const std::vector<comm::PortInfo> found = source.find();
  if (const comm::PortInfo* port = FoundFor(name, found, source)) {
    // A port with neither name falls through to its device file.
    if (!port->by_id.empty() || !port->by_path.empty()) return FromUtf8(comm::StableName(*port));
  }
  const std::string file = comm::platform::DeviceFileOf(name.toStdString());
  return file.empty() ? name : FromUtf8(file);
}

}  // namespace kalimbor::ports
