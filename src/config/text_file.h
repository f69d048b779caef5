// The small text files kept in the user's configuration directory, read
// and replaced whole: a read never blocks (nothing but a regular file is
// opened, and only up to a bound), and a replacement is atomic (a new file
// beside the old one, synced, then renamed over it), so the old file stays
// whole when anything fails. Paths are the platform's own bytes; texts are
// UTF-8.
//
// No shared state: any thread, the user-interface thread in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalimbor::config {

// What tells one version of a file from another: a replacement is a new
// inode, an edit in place a new size or time.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;  // -1: no file
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file `path` names (through links), or the empty stamp
// when there is none.
FileStamp StampOf(const std::string& path);

struct TextFileRead {
  enum class Status {
    kRead,        // `text` holds the file
    kMissing,     // no such file
    kNotAFile,    // a directory, a FIFO, a device... in its place: never opened
    kTooLarge,    // more bytes than the bound: not read
    kUnreadable,  // the open or a read failed (`error`), or no one may read it
    kNotUtf8,     // not valid UTF-8 from end to end
  };
  Status status = Status::kMissing;
  int error = 0;     // kUnreadable: the errno
  std::string text;  // kRead: the file's bytes, valid UTF-8
  FileStamp stamp;
};

// Reads `path` when it is a regular file of at most `max_bytes` bytes that
// is valid UTF-8.
TextFileRead ReadTextFile(const std::string& path, std::size_t max_bytes);

// Why a file may not be replaced: 0 when it may (it is missing, or a
// regular file someone may write and this process may), else an errno:
// EACCES for a file no one may write (on Windows: read-only) or this
// process may not, EISDIR or EINVAL for what is no regular file.
int ReplaceRefusal(const std::string& path);

// Replaces the file `path` (through a link: the file it points to) with
// `bytes`, making its directories when missing: a temporary file in the
// same directory, with the old file's permissions, written, synced and
// renamed over it (on Windows written through to the disk and moved over
// it with MOVEFILE_WRITE_THROUGH; a link there is replaced itself). Returns 0, or the errno of the step that failed,
// which leaves the old file as it was and no temporary file behind.
int ReplaceFile(const std::string& path, std::string_view bytes);

// Makes the directory `dir` and those above it that are missing (mkdir
// -p); 0, or the errno of the step that failed.
int MakeDirectories(const std::string& dir);

// The errno's text, "Permission denied" and the like.
std::string ErrorText(int error);

// The errno a failure of the platform's own file calls is told as (the
// reader of regular files hands those on): on POSIX the number itself; on
// Windows the errno nearest to a Win32 error (ERROR_ACCESS_DENIED is
// EACCES, ERROR_DISK_FULL ENOSPC), EIO for one that has none. So every
// number of this room is an errno on every platform, and reads as one.
int ErrnoOf(int platform_error);

}  // namespace kalimbor::config
