// The one reader of small files from outside (catalogues, configuration
// files, sysfs attributes, a password file): a regular file is read whole
// and bounded, and nothing else is ever opened. What the path names is
// looked at first, without its driver: a FIFO would block the open, and
// opening a device acts at once (a tty raises DTR, a watchdog arms). The
// file looked at is the file read; nothing swapped in between is opened.
// No shared state: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalimbor::base {

// What the file read is: which file, how large and how recent.
struct FileFacts {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;  // as the file system says: sysfs and procfs say 4096 or 0 whatever they hold
  std::int64_t modified_ns = 0;
  std::uint32_t mode = 0;  // the type and the permissions, as stat gives them
};

struct ReadRules {
  std::size_t max_bytes = 0;
  // A larger file: its first `max_bytes` are read and `cut` is set, rather
  // than the file refused (sysfs attributes, whose size says nothing).
  bool cut_larger = false;
  // A file whose permissions let no one read it is refused with EACCES,
  // root too: it is not ours to read, though root could.
  bool only_if_anyone_may_read = false;
};

struct FileRead {
  enum class Status {
    kRead,        // `bytes` holds the file (its start, when `cut`)
    kMissing,     // no such file (ENOENT, or ENOTDIR on the way)
    kNotAFile,    // a directory, a FIFO, a device... in its place: never opened
    kTooLarge,    // more than `max_bytes` (and not `cut_larger`): not kept
    kUnreadable,  // the look, the open or a read failed: `error`
  };
  Status status = Status::kMissing;
  int error = 0;  // kUnreadable: the errno
  std::string bytes;
  bool cut = false;
  FileFacts facts;  // of what the path named, when it could be looked at
};

// Reads `path`, through links, under `rules`. A read cut short by a
// signal (EINTR) goes on.
FileRead ReadRegularFile(const std::string& path, const ReadRules& rules);

}  // namespace kalimbor::base
