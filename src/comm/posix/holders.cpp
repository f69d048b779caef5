#include "comm/posix/holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstddef>
#include <memory>

#include "base/unique_fd.h"
#include "comm/posix/printable.h"
#include "comm/posix/proc_locks.h"

namespace kalimbor::comm::posix {

namespace {

// A machine runs a few hundred processes with a few dozen files each; the
// bounds only stop a look that would take long.
constexpr int kMaxProcesses = 32768;
constexpr int kMaxDescriptorsEach = 4096;
constexpr std::size_t kMaxCommand = 64;

// The first `limit` bytes of a file of procfs, or empty.
std::string ReadBounded(const std::string& path, std::size_t limit) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  std::string data;
  std::array<char, 4096> chunk{};
  while (data.size() < limit) {
    const ssize_t got = ::read(fd.get(), chunk.data(), std::min(chunk.size(), limit - data.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return data;
}

template <typename T>
bool Number(std::string_view text, T& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  return error == std::errc{} && stop == end && !text.empty();
}

// The command name of a process (what ps shows), made printable: any
// program may name itself anything.
std::optional<Holder> Process(const std::string& proc, int pid) {
  std::string name = ReadBounded(proc + "/" + std::to_string(pid) + "/comm", kMaxCommand);
  if (name.empty()) return std::nullopt;  // gone meanwhile
  if (name.back() == '\n') name.pop_back();
  return Holder{pid, PrintableValue(name, name.size() >= kMaxCommand)};
}

// Whether the descriptor `fd` of a process is the character device `rdev`.
// Only targets under /dev are looked at: a stat() of any other open file
// could wait on its file system (a network or FUSE mount that hangs).
bool IsDevice(const std::string& fd, dev_t rdev) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(fd.c_str(), target.data(), target.size() - 1);
  if (length <= 0 || std::string_view(target.data(), static_cast<std::size_t>(length)).rfind("/dev/", 0) != 0) {
    return false;
  }
  struct stat info {};
  return ::stat(fd.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == rdev;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Whether the process `pid` has the device among its open files; nullopt
// when the caller may not look (another user's process), or it is gone.
std::optional<bool> HasOpen(const std::string& proc, int pid, dev_t rdev) {
  const std::string fds = proc + "/" + std::to_string(pid) + "/fd";
  const Dir descriptors(::opendir(fds.c_str()));
  if (!descriptors) return std::nullopt;
  int seen = 0;
  // Safe on a stream no other thread reads (glibc, and POSIX since 2024).
  while (const dirent* fd = ::readdir(descriptors.get())) {  // NOLINT(concurrency-mt-unsafe)
    if (fd->d_name[0] == '.') continue;
    if (++seen > kMaxDescriptorsEach) break;
    if (IsDevice(fds + "/" + fd->d_name, rdev)) return true;
  }
  return false;
}

// The first process, in /proc's order, with the device among its open
// files; processes the caller may not look into are passed over.
std::optional<Holder> OpenedBy(const std::string& proc, dev_t rdev) {
  const Dir processes(::opendir(proc.c_str()));
  if (!processes) return std::nullopt;
  int looked = 0;
  while (const dirent* entry = ::readdir(processes.get())) {  // NOLINT(concurrency-mt-unsafe): as above
    int pid = 0;
    if (!Number(std::string_view(entry->d_name), pid) || pid <= 0) continue;
    if (++looked > kMaxProcesses) break;
    if (HasOpen(proc, pid, rdev).value_or(false)) {
      if (std::optional<Holder> holder = Process(proc, pid)) return holder;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Holder> FindHolder(const std::string& device, const std::string& proc) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  // The lock's holder is the one that refuses the open; it is named even
  // when it runs as another user.
  for (const pid_t pid : LockHoldersIn(ReadLocks(proc + "/locks"), info.st_dev, info.st_ino)) {
    // The locker may have ended, its open file living on in a child, and its
    // number gone to another process: one that is seen without the device
    // is not named.
    if (!HasOpen(proc, pid, info.st_rdev).value_or(true)) continue;
    if (std::optional<Holder> holder = Process(proc, pid)) return holder;
  }
  return OpenedBy(proc, info.st_rdev);
}

}  // namespace kalimbor::comm::posix
