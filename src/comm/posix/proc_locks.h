// Who holds a lock on a file, as /proc/locks tells it: the way to see that
// another program holds a tty without opening the tty, which would raise
// its DTR and RTS under the holder (root passes the tty's exclusive mode).
// Any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace kalimbor::comm::posix {

// The process holding a lock (flock, POSIX or open-file-description) on the
// inode `inode` of the file system `device`, as `locks` (the text of
// /proc/locks) lists it; nullopt when none does. Lines that are not well
// formed are passed over.
std::optional<pid_t> LockHolderIn(std::string_view locks, dev_t device, ino_t inode);

// The same from the machine's /proc/locks, read with a bound; nullopt when
// it cannot be read.
std::optional<pid_t> LockHolder(dev_t device, ino_t inode);

}  // namespace kalimbor::comm::posix
