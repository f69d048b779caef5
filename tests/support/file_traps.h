// What a test sees of the code under test at a file: the opens of it, as
// the kernel tells them (inotify; a look through O_PATH is no open), and
// reads of it cut short by a signal. Linked into a test, this takes over
// the process's read(). Used from the test's thread.
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace kalimbor::testing {

// Counts the opens of `path` (any process's) from now on.
class OpenWatch {
 public:
  // Throws std::system_error when inotify cannot watch `path`.
  explicit OpenWatch(const std::string& path);
  // The opens so far.
  [[nodiscard]] int Opens();

 private:
  base::UniqueFd inotify_;
  int opens_ = 0;
};

// The next `count` read() calls on the file `path` names (by its inode)
// fail with EINTR before reading a byte, as when a signal comes first.
void InterruptReadsOf(const std::string& path, int count);
// Reads cut short so far.
int InterruptedReads();

}  // namespace kalimbor::testing
