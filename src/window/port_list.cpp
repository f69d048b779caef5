#include "window/port_list.h"

#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <string>
#include <utility>
#include <vector>

#include "window/port_names.h"

namespace kalimbor::window {

namespace {

// udev makes a node and then its links within a few milliseconds: one
// search after they settle, well within the second a user waits.
constexpr int kSettleMs = 150;

std::vector<std::string> Utf8Names(const QStringList& names) {
  std::vector<std::string> utf8;
  utf8.reserve(static_cast<std::size_t>(names.size()));
  for (const QString& name : names) utf8.push_back(name.toStdString());
  return utf8;
}

}  // namespace

PortList::PortList(TComboBox& combo, ports::PortSource source, QStringList declared, QStringList extra,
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
  if (std::exchange(started_, true)) return;
  if (source_.watch) {
    comm::Result<std::unique_ptr<comm::PortWatch>> made = source_.watch();
    if (made.ok() && made.value) {
      watch_ = std::move(made.value);
      notifier_ = std::make_unique<QSocketNotifier>(watch_->NativeHandle(), QSocketNotifier::Read);
      connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        watch_->Consume();
        // From the first change on: a stream of them never puts the search
        // off for more than the settling time.
        if (!settle_->isActive()) settle_->start();
      });
    }
  }
  Refresh();
}

void PortList::StartAfterFirstPaint() { combo_.installEventFilter(this); }

bool PortList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &combo_ && event->type() == QEvent::Paint) {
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

void PortList::Show() {
  std::vector<ComboRow> rows;
  for (const ports::PortRow& row : ports::PortRows(Utf8Names(declared_), found_, Utf8Names(extra_), source_)) {
    rows.push_back({QString::fromStdString(row.text), QString::fromStdString(row.description)});
  }
  combo_.SetRows(rows, kept_ ? kept_() : QStringList());
  // Short names for the closed box, told apart among the rows there are now.
  combo_.SetShortNames(ShortPortNames(combo_.Items(), source_.present_device));
  if (on_shown_) on_shown_();
}

int PortList::Add(const QString& name) {
  if (!extra_.contains(name)) extra_ << name;
  Show();
  return combo_.findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

QString PortList::StableNameOf(const QString& name) const {
  return QString::fromStdString(ports::StableNameOf(name.toStdString(), found_, source_));
}

}  // namespace kalimbor::window
