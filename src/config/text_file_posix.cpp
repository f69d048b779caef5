// Stamps, refusals and atomic replacements on a POSIX file system.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "config/paths.h"
#include "config/text_file.h"

namespace kalimbor::config {

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

FileStamp StampFrom(const struct stat& info) {
  return {.device = info.st_dev,
          .inode = info.st_ino,
          .size = info.st_size,
          .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// A path that names no file yet: a missing file, or a directory on the way
// that is a file (the configuration home set to a file).
bool NoSuchFile(int error) { return error == ENOENT || error == ENOTDIR; }

// The file a replacement must take the place of: through a link, the file
// it points to, so that a link an administrator made stays a link.
std::string ReplacedFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real) return real.get();
  // A link to nothing yet: the file it names, made absolute.
  std::vector<char> target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
  std::string named(target.data(), static_cast<std::size_t>(length));
  if (named.front() != '/') named = AbsoluteDirectoryOf(path) + "/" + named;
  return CleanPath(named);
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

// A name no other writer picks at the same time; O_EXCL makes sure.
unsigned RandomNumber() {
  unsigned number = 0;
  if (::getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number)) return number;
  static unsigned counter = 0;
  return static_cast<unsigned>(::getpid()) * 2654435761U + static_cast<unsigned>(std::time(nullptr)) + ++counter;
}

std::string TemporaryName(const std::string& dir, std::string_view name) {
  std::array<char, 9> suffix{};
  std::snprintf(suffix.data(), suffix.size(), "%08x", RandomNumber());
  return dir + "/." + std::string(name) + "." + suffix.data();
}

}  // namespace

int ErrnoOf(int platform_error) { return platform_error; }

FileStamp StampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return StampFrom(info);
}

int MakeDirectories(const std::string& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  const std::string parent = AbsoluteDirectoryOf(dir);
  if (parent != dir) {
    if (const int failed = MakeDirectories(parent)) return failed;
  }
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

int ReplaceRefusal(const std::string& path) {
  const std::string target = ReplacedFile(path);
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return NoSuchFile(errno) ? 0 : errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  // A rename would replace even a file that may not be written; root
  // writes past the permissions. A file no one may write stays.
  if ((info.st_mode & kAnyWrite) == 0) return EACCES;
  if (::access(target.c_str(), W_OK) != 0) return errno;
  return 0;
}

int ReplaceFile(const std::string& path, std::string_view bytes) {
  const std::string target = ReplacedFile(path);
  if (const int refused = ReplaceRefusal(target)) return refused;
  const std::string dir = AbsoluteDirectoryOf(target);
  if (const int failed = MakeDirectories(dir)) return failed;
  struct stat old {};
  const bool replaces = ::stat(target.c_str(), &old) == 0;

  // Beside the file, so that the rename stays on one file system; the
  // mode 0666 goes through the umask for a new file.
  std::string temporary;
  base::UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temporary = TemporaryName(dir, FileNameOf(target));
    fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid() && errno != EEXIST) return errno;
  }
  if (!fd.valid()) return EEXIST;
  const auto failed = [&temporary](int error) {
    ::unlink(temporary.c_str());
    return error;
  };
  if (replaces) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return failed(errno);
    // Kept where this process may (root, or the owner); else the file
    // becomes this user's, as any editor's save makes it.
    (void)::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  if (const int error = WriteAll(fd.get(), bytes)) return failed(error);
  if (::fsync(fd.get()) != 0) return failed(errno);
  fd.reset();
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(errno);
  // The rename itself on disk too; a failure here leaves the new file in
  // place all the same.
  const base::UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) (void)::fsync(directory.get());
  return 0;
}

}  // namespace kalimbor::config
