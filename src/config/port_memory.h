// The port of the last successful connect, kept across runs.
//
// User-interface thread (before any window too); needs no QCoreApplication,
// nor an application or organisation name.
#pragma once

#include <QString>

#include <optional>

namespace kalimbor::config {

// The port of the last successful connect, kept in the user's configuration
// directory through Qt's settings in INI form ([port] last=NAME). Never
// throws; a file that cannot be read or written never stops the program.
class PortMemory {
 public:
  // $XDG_CONFIG_HOME/kalimbor/kalimbor.conf, or ~/.config/kalimbor/kalimbor.conf
  // when XDG_CONFIG_HOME is unset, empty or not absolute (the XDG rule).
  static QString DefaultFile();

  explicit PortMemory(QString file = DefaultFile());

  // The name remembered, or nullopt when there is none, or the file is
  // missing, unreadable or broken, or the value is empty, not a string, or
  // holds a control character or a byte that is not UTF-8.
  [[nodiscard]] std::optional<QString> Last() const noexcept;

  // Stores `name`, making the file and its directories when missing; a
  // broken file is written afresh. False when it could not be written, or
  // for a name Last() would not give back (empty, or with a control
  // character).
  bool Remember(const QString& name) noexcept;

 private:
  QString file_;
};

}  // namespace kalimbor::config
