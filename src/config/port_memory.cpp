#include "config/port_memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace kalimbor::config {

namespace {

const QString kKey = QStringLiteral("port/last");

// Controls would not survive a line of INI, and U+FFFD is what bytes that
// were not UTF-8 read as: neither names a device.
bool IsStorable(const QString& name) {
  return !name.isEmpty() && std::none_of(name.begin(), name.end(), [](QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter;
  });
}

// Read only a file that can be read at once: a FIFO put in its place would
// block the start, and a huge one is no file of ours.
bool Readable(const QString& file) {
  constexpr qint64 kMaxSize = qint64{64} * 1024;
  const QFileInfo info(file);
  if (!info.exists()) return true;
  return info.isFile() && info.size() <= kMaxSize;
}

// Qt's settings wait up to half a minute for a lock another writer left;
// the window must not. A lock that stays busy skips this one write.
bool LockIsFree(const QString& file) {
  constexpr int kWaitMs = 200;
  QLockFile lock(file + QStringLiteral(".lock"));
  if (!QFileInfo(file).dir().exists()) return true;
  return lock.tryLock(kWaitMs);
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
    // No file, nothing remembered: Qt's settings are not even started.
    if (!QFileInfo::exists(file_) || !Readable(file_)) return std::nullopt;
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
    if (!IsStorable(name) || !Readable(file_) || !LockIsFree(file_)) return false;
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

}  // namespace kalimbor::config
