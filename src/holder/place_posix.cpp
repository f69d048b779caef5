// Where the holder listens on POSIX: a Unix socket in the user's runtime
// directory, or in a service's under /run/kalimbor.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "holder/place.h"

namespace kalimbor::holder {

namespace {

constexpr std::string_view kServiceRoot = "/run/kalimbor";

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

std::string ListenDirectory() {
  if (std::string service = AbsoluteVariable("RUNTIME_DIRECTORY"); !service.empty()) {
    // systemd may list several, separated by ':'; the first is the unit's.
    return service.substr(0, service.find(':'));
  }
  if (const std::string runtime = AbsoluteVariable("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime + "/kalimbor";
  return "/run/user/" + std::to_string(::geteuid()) + "/kalimbor";
}

std::vector<std::string> SenderDirectories() {
  std::vector<std::string> directories = {ListenDirectory()};
  const std::string root(kServiceRoot);
  if (directories.front() != root) directories.push_back(root);
  // A template service's instances may each have a directory of their own.
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(root.c_str()));
  if (dir) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): each stream is read by one thread
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name.empty() || name.front() == '.' || entry->d_type != DT_DIR) continue;
      directories.push_back(root + "/" + std::string(name));
    }
  }
  return directories;
}

std::string SocketPath(const std::string& directory, std::string_view stable_name) {
  // A service's directory may be long itself (/run/kalimbor/INSTANCE).
  constexpr std::size_t kShortest = 24;
  if (directory.size() + 1 + kShortest > kMaxSocketPath) return {};
  const std::size_t room = std::min<std::size_t>(80, kMaxSocketPath - directory.size() - 1);
  return directory + "/" + SocketName(stable_name, room);
}

}  // namespace kalimbor::holder
