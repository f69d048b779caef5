/*
 * Fills the port combo box and keeps its rows current as devices come and go. PortRows merges the
 * declared names, the ports a search found and the extra names, following links to see when two
 * names open one device. After Start, a change seen by the watch wakes the notifier, which
 * restarts the settle timer, whose timeout searches again and refills the box. The last search
 * stays in found_, so Add and StableNameOf work from it without a new one and know no ports before
 * the first Refresh.
 */
#include "app/port_list.h"

#include <sys/stat.h>

#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "comm/platform/platform.h"

namespace kalimbor::app {

namespace {

// udev makes a node and then its links within a few milliseconds: one
// search after they settle, well within the second a user waits.
constexpr int kSettleMs = 150;

// The device behind a path, links followed; the path itself when it
// cannot be resolved.
std::string Canonical(const std::string& path) {
  std::error_code error;
  // The overload with an error code does not throw for a node that has just vanished; such a path
  // is then compared as it is written.
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Matches by device, not by spelling: both sides are resolved first, so a link finds the port it
// leads to. The result points into `found` and lasts only as long as that vector stays unchanged.
const comm::PortInfo* FoundFor(const QString& name, const std::vector<comm::PortInfo>& found,
                               const PortSource& source) {
  const std::string device = source.device_file ? source.device_file(name.toStdString()) : std::string();
  if (device.empty()) return nullptr;
  const std::string target = Canonical(device);
  const auto match = std::find_if(found.begin(), found.end(),
                                  [&target](const comm::PortInfo& port) { return Canonical(port.path) == target; });
  return match == found.end() ? nullptr : &*match;
}

}  // namespace

// Each of the three functions may be empty in another source; the code here tests them before
// calling.
PortSource PlatformPorts() {
  return {.find = &comm::platform::FindPorts,
          .watch = &comm::platform::CreatePortWatch,
          .device_file = &comm::platform::DeviceFileOf};
}

QString DescribePort(const comm::PortInfo& port) {
  QString what;
  switch (port.kind) {
    case comm::PortKind::kUsb: {
      QStringList words;
      for (const std::string* part : {&port.manufacturer, &port.product}) {
        if (!part->empty()) words << FromUtf8(*part);
      }
      // The ids stand in only when both names are empty: vendor 1234 and product 5678 give "USB
      // 1234:5678".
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
  // Product "Adapter" with serial number "A1" and by_id "x" reads "Adapter (A1), x".
  if (!stable.empty()) what += QStringLiteral(", ") + FromUtf8(stable);
  return what;
}

std::vector<ComboRow> PortRows(const QStringList& declared, const std::vector<comm::PortInfo>& found,
                               const QStringList& extra, const PortSource& source) {
  std::vector<ComboRow> rows;
  std::vector<std::string> opened;  // the devices the rows so far open
  const auto has_row = [&rows](const QString& name) {
    return std::any_of(rows.begin(), rows.end(), [&name](const ComboRow& row) { return row.text == name; });
  };
  const auto add = [&](const QString& name) {
    // A name that no found port matches still gets its row, with an empty description.
    const comm::PortInfo* port = FoundFor(name, found, source);
    rows.push_back({name, port != nullptr ? DescribePort(*port) : QString()});
  };
  for (const QString& name : declared) {
    add(name);
    const std::string device = source.device_file ? source.device_file(name.toStdString()) : std::string();
    if (!device.empty()) opened.push_back(Canonical(device));
  }
  for (const comm::PortInfo& port : found) {
    const QString name = FromUtf8(port.path);
    // If a declared name leads to /dev/ttyUSB0, the found /dev/ttyUSB0 gets no second row.
    if (has_row(name) || std::find(opened.begin(), opened.end(), Canonical(port.path)) != opened.end()) continue;
    rows.push_back({name, DescribePort(port)});
  }
  for (const QString& name : extra) {
    // Compared by text alone, so an extra link to a device already listed keeps a row of its own.
    if (!has_row(name)) add(name);
  }
  return rows;
}

// Asks the file system now, not the last search; links are followed, and only a character device
// counts.
bool PortPresent(const QString& name, const PortSource& source) {
  const std::string device = source.device_file ? source.device_file(name.toStdString()) : std::string();
  struct stat status {};
  return !device.empty() && ::stat(device.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

PortList::PortList(TComboBox& combo, PortSource source, QStringList declared, QStringList extra,
                   std::function<QStringList()> kept)
    : combo_(combo),
      source_(std::move(source)),
      declared_(std::move(declared)),
      extra_(std::move(extra)),
      kept_(std::move(kept)),
      settle_(new QTimer(this)) {
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  connect(settle_, &QTimer::timeout, this, &PortList::Refresh);
}

PortList::~PortList() = default;

void PortList::Start() {
  if (source_.watch) {
    comm::Result<std::unique_ptr<comm::PortWatch>> made = source_.watch();
    if (made.ok() && made.value) {
      watch_ = std::move(made.value);
      // Without a watch the list is still searched once below. The notifier is in place before
      // that search, so a change during it leads to another.
      notifier_ = std::make_unique<QSocketNotifier>(watch_->NativeHandle(), QSocketNotifier::Read);
      connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        watch_->Consume();
        // Restarting pushes the deadline back: changes at 0 and 100 ms give one search, at 250 ms.
        settle_->start();
      });
    }
  }
  Refresh();
}

void PortList::StartAfterFirstPaint() { combo_.installEventFilter(this); }

bool PortList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &combo_ && event->type() == QEvent::Paint) {
    // Removed at the first paint, so later paints do not start the list again.
    combo_.removeEventFilter(this);
    // Queued: the paint itself goes first.
    QTimer::singleShot(0, this, &PortList::Start);
  }
  return false;
}

void PortList::Refresh() {
  found_ = source_.find ? source_.find() : std::vector<comm::PortInfo>();
  Show();
}

void PortList::Show() { combo_.SetRows(PortRows(declared_, found_, extra_, source_), kept_ ? kept_() : QStringList()); }

// Returns the row of `name` in the refilled box; a name already among the extras is not added
// twice.
int PortList::Add(const QString& name) {
  if (!extra_.contains(name)) extra_ << name;
  Show();
  return combo_.findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

QString PortList::StableNameOf(const QString& name) const {
  const comm::PortInfo* port = FoundFor(name, found_, source_);
  // Only a name spelled exactly as the found path is replaced; a declared name or a link comes
  // back unchanged, even when it opens the same device.
  if (port == nullptr || port->path != name.toStdString()) return name;
  return FromUtf8(comm::StableName(*port));
}

}  // namespace kalimbor::app
