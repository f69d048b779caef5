/*
 * Turns the kernel's text table of file locks into the pids that hold a lock on one inode. The
 * text is gathered first, then cut into lines and fields as views into it, so parsing copies no
 * text. Nothing is kept between calls: each look-up reads the table anew, and its answer may be
 * out of date once returned. An unreadable table gives empty text and so looks the same as no
 * holder.
 */
#include "comm/posix/proc_locks.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>

#include "base/unique_fd.h"

namespace kalimbor::comm::posix {

namespace {

// A machine with a great many locks is not read to its end.
constexpr std::size_t kLongest = std::size_t{4} << 20U;

// Takes the next space-separated field off the front of `line`, which shrinks with each call, so
// the order of calls decides which column is read. An exhausted line gives an empty field.
std::string_view NextField(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

// True only if the whole of `text` is one number that fits T: "12x", an empty field or an overflow
// fails.
template <typename T>
bool Number(std::string_view text, T& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::vector<pid_t> LockHoldersIn(std::string_view locks, dev_t device, ino_t inode) {
  std::vector<pid_t> pids;
  // "1: FLOCK  ADVISORY  WRITE 4242 00:05:1234 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  while (!locks.empty()) {
    const std::size_t end = locks.find('\n');
    std::string_view line = locks.substr(0, end);
    // Steps past the newline too; a last line without one uses up the rest, so the loop ends.
    locks.remove_prefix(end == std::string_view::npos ? locks.size() : end + 1);
    if (!NextField(line).ends_with(':')) continue;
    std::string_view kind = NextField(line);
    if (kind == "->") continue;
    NextField(line);  // ADVISORY or MANDATORY
    NextField(line);  // READ or WRITE
    const std::string_view pid_text = NextField(line);
    const std::string_view where = NextField(line);
    pid_t pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long node = 0;
    const std::size_t first = where.find(':');
    // With no first colon this search starts at npos and finds nothing. For "00:05:1234" the
    // colons are at 2 and 5, giving "00", "05" and "1234".
    const std::size_t second = where.find(':', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    // Device numbers are hexadecimal here, the inode decimal.
    if (!Number(pid_text, pid, 10) || !Number(where.substr(0, first), major_number, 16) ||
        !Number(where.substr(first + 1, second - first - 1), minor_number, 16) ||
        !Number(where.substr(second + 1), node, 10)) {
      continue;
    }
    // A pid of 0 or below names no process to report, so such an entry is dropped even when the
    // inode matches.
    if (node == inode && major_number == major(device) && minor_number == minor(device) && pid > 0) {
      pids.push_back(pid);
    }
  }
  return pids;
}

std::optional<pid_t> LockHolderIn(std::string_view locks, dev_t device, ino_t inode) {
  const std::vector<pid_t> pids = LockHoldersIn(locks, device, inode);
  if (pids.empty()) return std::nullopt;
  return pids.front();
}

std::string ReadLocks(const std::string& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  std::string text;
  std::array<char, 8192> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    // Tested before the append, so the text may pass the bound by up to one chunk. A read error
    // keeps what was gathered so far.
    if (got <= 0 || text.size() > kLongest) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return text;
}

std::optional<pid_t> LockHolder(dev_t device, ino_t inode) { return LockHolderIn(ReadLocks(), device, inode); }

}  // namespace kalimbor::comm::posix
