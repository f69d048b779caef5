#include "base/own_directory.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace kalimbor::base {

std::optional<std::string> OwnDirectory() {
  std::array<char, PATH_MAX> path{};
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return std::nullopt;
  const std::string own(path.data(), static_cast<std::size_t>(length));
  // The kernel gives an absolute path, or a text such as "... (deleted)"
  // with no slash at all, which names no directory.
  const std::size_t slash = own.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return own.substr(0, slash);
}

}  // namespace kalimbor::base
