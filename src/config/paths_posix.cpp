// Paths taken apart on POSIX: '/' separators, as Qt's QDir and QFileInfo
// took them.
#include <filesystem>
#include <string>
#include <system_error>

#include "config/paths.h"

namespace kalimbor::config {

namespace {

std::string WorkingDirectory() {
  // With an error_code, a working directory that cannot be found is reported here instead of
  // thrown, and "." takes its place.
  std::error_code error;
  std::string dir = std::filesystem::current_path(error).string();
  return error ? std::string(".") : dir;
}

}  // namespace

std::string PathIn(const std::string& directory, std::string_view name) { return directory + "/" + std::string(name); }

std::string AbsoluteDirectoryOf(std::string_view path) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') absolute = WorkingDirectory() + "/" + absolute;
  const std::string clean = CleanPath(absolute);
  const std::size_t slash = clean.rfind('/');
  // For "/c.txt" the slash is at 0: cutting there would leave an empty string, not the root.
  return slash == 0 || slash == std::string::npos ? "/" : clean.substr(0, slash);
}

std::string_view FileNameOf(std::string_view path) {
  // Nothing is cleaned first, so "/a/b/" gives an empty name; the result points into the caller's
  // bytes.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kalimbor::config
