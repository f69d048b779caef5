// Who holds a lock on a file, as /proc/locks tells it: the way to see that
// another program holds a tty without opening the tty, which would raise
// its DTR and RTS under the holder (root passes the tty's exclusive mode).
// Any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::comm::posix {

// The processes holding a lock (flock, POSIX or open-file-description) on
// the inode `inode` of the file system `device`, as `locks` (the text of
// /proc/locks) lists them, in its order; waiters hold nothing, and lines
// that are not well formed are passed over.
std::vector<pid_t> LockHoldersIn(std::string_view locks, dev_t device, ino_t inode);

// The first of them; nullopt when none holds one.
std::optional<pid_t> LockHolderIn(std::string_view locks, dev_t device, ino_t inode);

// The text of the locks file at `path`, read up to a bound (a busy machine
// lists thousands); empty when it cannot be read.
std::string ReadLocks(const std::string& path = "/proc/locks");

// The first holder from the machine's /proc/locks; nullopt when none, or
// when it cannot be read.
std::optional<pid_t> LockHolder(dev_t device, ino_t inode);

}  // namespace kalimbor::comm::posix
