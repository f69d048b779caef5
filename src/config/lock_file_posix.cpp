// QLockFile's protocol on Linux: the lock file is made with O_EXCL, held
// with flock() for as long as it is held, and says who holds it: the
// process's id, its program's name, the host's name, the machine's id and
// the boot's id, a line each.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "config/lock_file.h"
#include "config/paths.h"

namespace kalimbor::config {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// QLockFile's default: a lock file older than this was left behind.
constexpr milliseconds kStaleAge{30000};
constexpr milliseconds kRetry{20};
constexpr std::size_t kMaxLockFileBytes = 4096;

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(kSpace) - start + 1));
}

std::string ReadSmallFile(const std::string& path) {
  base::FileRead read = base::ReadRegularFile(path, {.max_bytes = kMaxLockFileBytes, .cut_larger = true});
  return read.status == base::FileRead::Status::kRead ? std::move(read.bytes) : std::string();
}

std::string HostName() {
  std::vector<char> name(256, '\0');
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// As QSysInfo::machineUniqueId() and bootUniqueId() read them on Linux.
std::string MachineId() {
  std::string id = Trimmed(ReadSmallFile("/etc/machine-id"));
  if (id.empty()) id = Trimmed(ReadSmallFile("/var/lib/dbus/machine-id"));
  return id;
}

std::string BootId() { return Trimmed(ReadSmallFile("/proc/sys/kernel/random/boot_id")); }

// The name of the program `pid` runs, as QLockFile names it: the last part
// of what /proc/PID/exe points to; empty when that cannot be read.
std::string ProgramNameOf(long long pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  return std::string(FileNameOf(std::string_view(target.data(), static_cast<std::size_t>(length))));
}

std::string OwnContents() {
  const long long pid = ::getpid();
  return std::to_string(pid) + '\n' + ProgramNameOf(pid) + '\n' + HostName() + '\n' + MachineId() + '\n' + BootId() +
         '\n';
}

struct Owner {
  long long pid = 0;
  std::string program;
  std::string host;
  std::string machine;
  std::string boot;
};

std::optional<Owner> OwnerOf(const std::string& path) {
  const std::string contents = ReadSmallFile(path);
  std::vector<std::string_view> lines;
  std::string_view rest = contents;
  while (!rest.empty() && lines.size() < 5) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  lines.resize(5);
  Owner owner;
  const std::string_view pid = lines[0];
  const auto [end, failed] = std::from_chars(pid.data(), pid.data() + pid.size(), owner.pid);
  if (pid.empty() || failed != std::errc() || end != pid.data() + pid.size() || owner.pid <= 0) return std::nullopt;
  owner.program = lines[1];
  owner.host = lines[2];
  owner.machine = lines[3];
  owner.boot = lines[4];
  return owner;
}

bool IsRunning(const Owner& owner) {
  if (::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH) return false;
  // The id taken by another program since: the lock's holder is gone.
  const std::string running = ProgramNameOf(owner.pid);
  if (running.empty()) return true;
  std::string named = owner.program;
  std::vector<char> target(4096, '\0');
  const ssize_t length = ::readlink(named.c_str(), target.data(), target.size());
  if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
    named.assign(target.data(), static_cast<std::size_t>(length));
  }
  return running == FileNameOf(named);
}

// Whether the lock file was left by a holder that is gone, as QLockFile
// tells it.
bool IsStale(const std::string& path) {
  if (const std::optional<Owner> owner = OwnerOf(path)) {
    bool same_host = owner->host.empty() || owner->host == HostName();
    if (!owner->machine.empty()) {
      const std::string machine = MachineId();
      if (!machine.empty()) same_host = owner->machine == machine;
    }
    if (same_host) {
      if (!owner->boot.empty() && owner->boot != BootId()) return true;
      if (!IsRunning(*owner)) return true;
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const auto modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  const auto age = std::chrono::system_clock::now() - modified;
  return age > kStaleAge || age < -kStaleAge;
}

enum class Attempt { kTaken, kBusy, kFailed };

Attempt TryOnce(const std::string& path, base::UniqueFd& fd, int& error, int depth);

// Takes a stale lock file away, under its own ".rmlock" so that two
// programs never remove it at once; only while no one holds its flock.
bool RemoveStale(const std::string& path, int depth) {
  // QLockFile goes one ".rmlock" deeper for each stale one it meets.
  constexpr int kMaxDepth = 2;
  if (depth >= kMaxDepth) return false;
  const std::string remover = path + ".rmlock";
  base::UniqueFd remover_fd;
  int error = 0;
  if (TryOnce(remover, remover_fd, error, depth + 1) != Attempt::kTaken) return false;
  bool removed = false;
  if (IsStale(path)) {
    const base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    removed = fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0;
  }
  ::unlink(remover.c_str());
  return removed;
}

Attempt TryOnce(const std::string& path, base::UniqueFd& fd, int& error, int depth) {
  for (int round = 0; round < 2; ++round) {
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (fd.valid()) {
      // Held for as long as the file is: no one takes it over meanwhile.
      (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
      const std::string contents = OwnContents();
      std::string_view rest = contents;
      while (!rest.empty()) {
        const ssize_t wrote = ::write(fd.get(), rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
          error = wrote < 0 ? errno : EIO;
          fd.reset();
          ::unlink(path.c_str());
          return Attempt::kFailed;
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
      }
      (void)::fdatasync(fd.get());
      return Attempt::kTaken;
    }
    if (errno != EEXIST) {
      error = errno;
      return Attempt::kFailed;
    }
    if (round > 0 || !IsStale(path) || !RemoveStale(path, depth)) break;
  }
  error = EBUSY;
  return Attempt::kBusy;
}

}  // namespace

struct LockFile::Held {
  std::string path;
  base::UniqueFd fd;
};

std::optional<LockFile> LockFile::TryLock(const std::string& path, milliseconds wait, int& error) {
  const Clock::time_point deadline = Clock::now() + wait;
  auto held = std::make_unique<Held>();
  held->path = path;
  for (;;) {
    switch (TryOnce(path, held->fd, error, 0)) {
      case Attempt::kTaken:
        error = 0;
        return LockFile(std::move(held));
      case Attempt::kFailed:
        return std::nullopt;
      case Attempt::kBusy:
        break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetry, deadline - now));
  }
}

LockFile::LockFile(std::unique_ptr<Held> held) : held_(std::move(held)) {}
LockFile::LockFile(LockFile&& other) noexcept = default;
LockFile& LockFile::operator=(LockFile&& other) noexcept = default;

LockFile::~LockFile() {
  // Removed while its flock still holds, so that no one takes a file
  // that is on its way out for a stale one.
  if (held_ && held_->fd.valid()) ::unlink(held_->path.c_str());
}

}  // namespace kalimbor::config
