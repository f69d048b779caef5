/*
 * Turns one bounded read of a regular file into text, or into the status that says why there is
 * none; bytes that were read still have to pass as UTF-8.
 */
#include "config/text_file.h"

#include <system_error>
#include <utility>

#include "base/regular_file.h"
#include "base/utf8.h"

namespace kalimbor::config {

TextFileRead ReadTextFile(const std::string& path, std::size_t max_bytes) {
  // Root reads past the permissions; a file no one may read is not ours to.
  base::FileRead read = base::ReadRegularFile(path, {.max_bytes = max_bytes, .only_if_anyone_may_read = true});
  // From the facts the read itself returned: a second look at the path could stamp a file that
  // replaced it meanwhile.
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
      return {.status = TextFileRead::Status::kUnreadable, .error = ErrnoOf(read.error)};
  }
  if (!base::IsUtf8(read.bytes)) return {.status = TextFileRead::Status::kNotUtf8, .stamp = stamp};
  return {.status = TextFileRead::Status::kRead, .text = std::move(read.bytes), .stamp = stamp};
}

// The generic category reads errno numbers on every platform; the system category would take them
// for Win32 codes on Windows.
std::string ErrorText(int error) { return std::generic_category().message(error); }

}  // namespace kalimbor::config
