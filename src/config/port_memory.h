// The port of the last successful connect, kept across runs.
//
// User-interface thread (before any window too).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalimbor::config {

// The port of the last successful connect, kept in the user's configuration
// directory in Qt's INI form ([port] last=NAME), as Kalimbor has always
// kept it. Never throws; a file that cannot be read or written never stops
// the program. Names are UTF-8.
class PortMemory {
 public:
  // $XDG_CONFIG_HOME/kalimbor/kalimbor.conf, or ~/.config/kalimbor/kalimbor.conf
  // when XDG_CONFIG_HOME is unset, empty or not absolute (the XDG rule).
  static std::string DefaultFile();

  explicit PortMemory(std::string file = DefaultFile());

  // The name remembered, or nullopt when there is none, or the file is
  // missing, unreadable or broken, or the value is empty, not a string, or
  // holds a control character or a byte that is not UTF-8.
  [[nodiscard]] std::optional<std::string> Last() const noexcept;

  // Stores `name`, making the file and its directories when missing; a
  // broken file is mended (its section lines get their "]"), and every
  // other line of the file stays. False when it could not be written, or
  // for a name Last() would not give back (empty, not UTF-8, or with a
  // control character).
  bool Remember(std::string_view name) noexcept;

 private:
  std::string file_;
};

}  // namespace kalimbor::config
