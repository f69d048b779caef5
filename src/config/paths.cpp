/*
 * Cleans a path by its text alone, without asking the file system: the parts are views into the
 * argument, and a ".." drops the part before it even where that is a symbolic link.
 */
#include "config/paths.h"

#include <algorithm>
#include <vector>

namespace kalimbor::config {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // What has nothing left to go up from stays, above the root too.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
    }
    parts.push_back(part);
  }
  std::string clean = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean += parts[i];
  }
  // Relative paths that cancel out, such as "a/..", end here; an empty path stays empty.
  if (clean.empty()) clean = ".";
  return clean;
}

}  // namespace kalimbor::config
