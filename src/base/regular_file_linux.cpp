#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "base/regular_file.h"
#include "base/unique_fd.h"

namespace kalimbor::base {

namespace {

constexpr mode_t kAnyRead = S_IRUSR | S_IRGRP | S_IROTH;
// A first read for a file whose size says nothing (procfs says 0).
constexpr std::size_t kFirstRead = 4096;

FileRead Unreadable(int error, const FileFacts& facts = {}) {
  return {.status = FileRead::Status::kUnreadable, .error = error, .facts = facts};
}

FileFacts FactsOf(const struct stat& info) {
  return {.device = info.st_dev,
          .inode = info.st_ino,
          .size = info.st_size,
          .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          .mode = info.st_mode};
}

int OpenRetrying(const char* path, int flags) {
  for (;;) {
    const int fd = ::open(path, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, const ReadRules& rules) {
  // O_PATH reaches the inode without its driver: no FIFO blocks here and
  // no device acts.
  const UniqueFd where(OpenRetrying(path.c_str(), O_PATH | O_CLOEXEC));
  if (!where.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Unreadable(errno);
  }
  struct stat info {};
  if (::fstat(where.get(), &info) != 0) return Unreadable(errno);
  const FileFacts facts = FactsOf(info);
  if (!S_ISREG(info.st_mode)) return {.status = FileRead::Status::kNotAFile, .facts = facts};
  if (rules.only_if_anyone_may_read && (info.st_mode & kAnyRead) == 0) return Unreadable(EACCES, facts);
  const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
  if (!rules.cut_larger && size > rules.max_bytes) return {.status = FileRead::Status::kTooLarge, .facts = facts};

  // Opened through the very descriptor looked at: the same regular file,
  // whatever the path names by now.
  const std::string reopen = "/proc/self/fd/" + std::to_string(where.get());
  const UniqueFd fd(OpenRetrying(reopen.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Unreadable(errno, facts);

  // One byte past the bound tells a file larger than it, or one that grew.
  std::string bytes(std::min(size > 0 ? size : kFirstRead, rules.max_bytes) + 1, '\0');
  std::size_t held = 0;
  for (;;) {
    if (held == bytes.size()) {
      if (held > rules.max_bytes) break;
      bytes.resize(std::min(bytes.size() * 2, rules.max_bytes + 1));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + held, bytes.size() - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Unreadable(errno, facts);
    }
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
  }
  FileRead read{.status = FileRead::Status::kRead, .facts = facts};
  if (held > rules.max_bytes) {
    if (!rules.cut_larger) return {.status = FileRead::Status::kTooLarge, .facts = facts};
    held = rules.max_bytes;
    read.cut = true;
  }
  bytes.resize(held);
  read.bytes = std::move(bytes);
  return read;
}

}  // namespace kalimbor::base
