// The XDG rule for the configuration directory, as Qt's settings and
// Qt's home directory took it.
#include <cstdlib>
#include <string>

#include "config/paths.h"

namespace kalimbor::config {

std::string ConfigDirectory() {
  // Nothing in the program sets the environment.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
  std::string base = xdg != nullptr ? xdg : "";
  if (base.empty() || base.front() != '/') {
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
    base = CleanPath(home != nullptr && *home != '\0' ? home : "/") + "/.config";
  }
  return base + "/kalimbor";
}

}  // namespace kalimbor::config
