// A /dev and a /sys of the test's own, so that code which looks at the real
// ones (comm::platform::FindPorts, a watch on /dev) can be shown made-up
// ports. Only in a private mount namespace: ctest starts such tests as
// `unshare -m --propagation private TEST`, because unshare(CLONE_NEWNS)
// fails in a process that already runs threads. Needs root.
#pragma once

#include <string>

namespace kalimbor::testing {

// Checks that this process is not in the machine's mount namespace (its
// /proc/self/ns/mnt is neither that of PID 1, where it may be read, nor
// that of its parent), and only then makes every mount private and mounts:
//  - a tmpfs on /dev holding a fresh devpts instance on /dev/pts (so
//    support/pty.h still works), /dev/ptmx linked to pts/ptmx, the nodes
//    null, zero, random and urandom, and fd, stdin, stdout, stderr linked
//    into /proc/self/fd;
//  - a tmpfs on /sys holding empty class/tty, devices and bus folders, for
//    support/fake_ports.h with the roots "/sys" and "/dev".
// Returns an empty string once done, else what failed; in the machine's
// namespace it mounts nothing and says so. Call it once per process.
[[nodiscard]] std::string MountPrivateDevAndSys();

}  // namespace kalimbor::testing
