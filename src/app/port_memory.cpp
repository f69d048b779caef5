#include "app/port_memory.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace kalimbor::app {

namespace {

const QString kKey = QStringLiteral("port/last");

// Controls would not survive a line of INI, and U+FFFD is what bytes that
// were not UTF-8 read as: neither names a device.
bool IsStorable(const QString& name) {
  return !name.isEmpty() && std::none_of(name.begin(), name.end(), [](QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter;
  });
}

}  // namespace

QString PortMemory::DefaultFile() {
  QString base = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
  if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/kalimbor/kalimbor.conf");
}

PortMemory::PortMemory(QString file) : file_(std::move(file)) {}

std::optional<QString> PortMemory::Last() const noexcept {
  try {
    const QSettings settings(file_, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return std::nullopt;
    const QVariant value = settings.value(kKey);
    // A value with a comma reads as a list, "@Variant(...)" as anything.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    QString name = value.toString();
    if (!IsStorable(name)) return std::nullopt;
    return name;
  } catch (...) {
    return std::nullopt;
  }
}

bool PortMemory::Remember(const QString& name) noexcept {
  try {
    if (!IsStorable(name)) return false;
    QSettings::Status status = QSettings::NoError;
    {
      QSettings settings(file_, QSettings::IniFormat);
      settings.setValue(kKey, name);
      settings.sync();
      status = settings.status();
    }
    if (status == QSettings::NoError) return true;
    // A broken file keeps its read's FormatError even when the write worked,
    // so what the file holds now decides.
    return status == QSettings::FormatError && Last() == name;
  } catch (...) {
    return false;
  }
}

}  // namespace kalimbor::app
