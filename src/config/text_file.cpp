#include "config/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace kalimbor::config {

namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

FileStamp StampFrom(const struct stat& info) {
  return {.device = info.st_dev,
          .inode = info.st_ino,
          .size = info.st_size,
          .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// A path that names no file yet: a missing file, or a directory on the way
// that is a file (the configuration home set to a file).
bool NoSuchFile(int error) { return error == ENOENT || error == ENOTDIR; }

TextFileRead Unreadable(int error) { return {.status = TextFileRead::Status::kUnreadable, .error = error}; }

// The file a replacement must take the place of: through a link, the file
// it points to, so that a link an administrator made stays a link.
QString ReplacedFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.isSymLink()) return path;
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// mkdir -p, with the errno of the step that failed.
int MakeDirectories(const QString& dir) {
  struct stat info {};
  if (::stat(Native(dir).constData(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  const QString parent = QFileInfo(dir).absolutePath();
  if (parent != dir) {
    if (const int failed = MakeDirectories(parent)) return failed;
  }
  if (::mkdir(Native(dir).constData(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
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

}  // namespace

FileStamp StampOf(const QString& path) {
  struct stat info {};
  if (::stat(Native(path).constData(), &info) != 0) return {};
  return StampFrom(info);
}

TextFileRead ReadTextFile(const QString& path, qint64 max_bytes) {
  // Root reads past the permissions; a file no one may read is not ours to.
  base::FileRead read = base::ReadRegularFile(
      Native(path).toStdString(),
      {.max_bytes = static_cast<std::size_t>(std::max<qint64>(max_bytes, 0)), .only_if_anyone_may_read = true});
  const FileStamp stamp{.device = read.facts.device,
                        .inode = read.facts.inode,
                        .size = read.facts.size,
                        .modified_ns = read.facts.modified_ns};
  switch (read.status) {
    case base::FileRead::Status::kRead:
      break;
    case base::FileRead::Status::kMissing:
      return {};
    case base::FileRead::Status::kNotAFile:
      return {.status = TextFileRead::Status::kNotAFile};
    case base::FileRead::Status::kTooLarge:
      return {.status = TextFileRead::Status::kTooLarge};
    case base::FileRead::Status::kUnreadable:
      return Unreadable(read.error);
  }
  if (!base::IsUtf8(read.bytes)) return {.status = TextFileRead::Status::kNotUtf8, .stamp = stamp};
  QByteArray bytes(read.bytes.data(), static_cast<qsizetype>(read.bytes.size()));
  read.bytes = std::string();
  QString text = QString::fromUtf8(bytes);
  return {.status = TextFileRead::Status::kRead, .bytes = std::move(bytes), .text = std::move(text), .stamp = stamp};
}

int ReplaceRefusal(const QString& path) {
  const QString target = ReplacedFile(path);
  struct stat info {};
  if (::stat(Native(target).constData(), &info) != 0) return NoSuchFile(errno) ? 0 : errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  // A rename would replace even a file that may not be written; root
  // writes past the permissions. A file no one may write stays.
  if ((info.st_mode & kAnyWrite) == 0) return EACCES;
  if (::access(Native(target).constData(), W_OK) != 0) return errno;
  return 0;
}

int ReplaceFile(const QString& path, const QByteArray& bytes) {
  const QString target = ReplacedFile(path);
  if (const int refused = ReplaceRefusal(target)) return refused;
  const QFileInfo info(target);
  const QString dir = info.absolutePath();
  if (const int failed = MakeDirectories(dir)) return failed;
  struct stat old {};
  const bool replaces = ::stat(Native(target).constData(), &old) == 0;

  // Beside the file, so that the rename stays on one file system; the
  // mode 0666 goes through the umask for a new file.
  QByteArray temporary;
  base::UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temporary = Native(QStringLiteral("%1/.%2.%3")
                           .arg(dir, info.fileName())
                           .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    fd.reset(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid() && errno != EEXIST) return errno;
  }
  if (!fd.valid()) return EEXIST;
  const auto failed = [&temporary](int error) {
    ::unlink(temporary.constData());
    return error;
  };
  if (replaces) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return failed(errno);
    // Kept where this process may (root, or the owner); else the file
    // becomes this user's, as any editor's save makes it.
    (void)::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  if (const int error =
          WriteAll(fd.get(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
    return failed(error);
  }
  if (::fsync(fd.get()) != 0) return failed(errno);
  fd.reset();
  if (::rename(temporary.constData(), Native(target).constData()) != 0) return failed(errno);
  // The rename itself on disk too; a failure here leaves the new file in
  // place all the same.
  const base::UniqueFd directory(::open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) (void)::fsync(directory.get());
  return 0;
}

QString ErrorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

}  // namespace kalimbor::config
