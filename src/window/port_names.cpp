#include "window/port_names.h"

#include <QFileInfo>

namespace kalimbor::window {

QString ShortPortName(const QString& name, const PresentDevice& present_device) {
  if (const auto scheme = name.indexOf(QStringLiteral("://")); scheme > 0) {
    const QString rest = name.mid(scheme + 3);
    return rest.isEmpty() ? name : rest;
  }
  if (!name.startsWith(u'/')) return name;
  // udev's stable names (by-id, by-path) are long and read alike: they show
  // as the device they open now. Any other path, a link of the user's own
  // among them, by its own last part, the name the user gave it.
  std::string device;
  if (name.startsWith(QStringLiteral("/dev/serial/")) && present_device) device = present_device(name.toStdString());
  const QString shown = QFileInfo(device.empty() ? name : QString::fromStdString(device)).fileName();
  return shown.isEmpty() ? name : shown;
}

QHash<QString, QString> ShortPortNames(const QStringList& names, const PresentDevice& present_device) {
  QHash<QString, QString> shorts;
  QHash<QString, int> uses;
  for (const QString& name : names) {
    const QString shown = ShortPortName(name, present_device);
    shorts.insert(name, shown);
    ++uses[shown];
  }
  for (auto entry = shorts.begin(); entry != shorts.end(); ++entry) {
    if (uses.value(entry.value()) > 1) entry.value() = entry.key();
  }
  return shorts;
}

}  // namespace kalimbor::window
