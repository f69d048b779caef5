/*
 * Works out where a port's socket lies, from the environment, the service directories on disk and
 * the port's stable name. A sender joins each candidate directory with a file name derived from
 * the stable name. The name is computed, not looked up, so the listening side has to arrive at the
 * same one: a change to the escaping, hash or length limits hides running holders from newer
 * senders.
 */
#include "holder/place.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kalimbor::holder {

namespace {

constexpr std::string_view kServiceRoot = "/run/kalimbor";

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// FNV-1a: only to tell long names apart, not a secret.
std::uint64_t Hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Without the cast, a byte above 0x7F would sign-extend where char is signed and alter the
    // upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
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
      // The name is copied because the view points into the entry, which the next readdir may
      // overwrite.
      directories.push_back(root + "/" + std::string(name));
    }
  }
  return directories;
}

std::string SocketName(std::string_view stable_name, std::size_t longest) {
  std::string_view name = stable_name;
  if (name.starts_with("/dev/")) name.remove_prefix(5);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (Plain(c) || (c == '.' && i > 0)) {
      out += c;
    } else {
      std::array<char, 4> hex{};
      // Three characters and the terminator fill the array. "%" is itself escaped, so a literal
      // "%2F" in a name becomes "%252F" and stays distinct from an escaped slash.
      std::snprintf(hex.data(), hex.size(), "%%%02X", static_cast<unsigned char>(c));
      out += hex.data();
    }
  }
  // An empty name, or "/dev/" alone, would otherwise make the path end at the directory.
  if (out.empty()) out = "%00";
  constexpr std::size_t kHash = 17;  // "~" and 16 hex digits
  if (out.size() > longest) {
    std::array<char, kHash + 1> hash{};
    std::snprintf(hash.data(), hash.size(), "~%016llx", static_cast<unsigned long long>(Hash(stable_name)));
    // For a limit of 80, the first 63 escaped characters stay and the hash takes 17. It covers the
    // unescaped name, so long names with the same start still differ.
    out = out.substr(0, longest > kHash ? longest - kHash : 0) + hash.data();
  }
  return out;
}

std::string SocketPath(const std::string& directory, std::string_view stable_name) {
  // A service's directory may be long itself (/run/kalimbor/INSTANCE).
  constexpr std::size_t kShortest = 24;
  // A directory of 82 bytes just fits: 82 + 1 + 24 = 107. This check also keeps the unsigned
  // subtraction below from wrapping.
  if (directory.size() + 1 + kShortest > kMaxSocketPath) return {};
  const std::size_t room = std::min<std::size_t>(80, kMaxSocketPath - directory.size() - 1);
  return directory + "/" + SocketName(stable_name, room);
}

}  // namespace kalimbor::holder
