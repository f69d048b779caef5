#include "support/private_mounts.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kalimbor::testing {

namespace {

std::string Failed(const std::string& what) { return what + ": " + std::generic_category().message(errno); }

}  // namespace

std::string MountPrivateDevAndSys() {
  struct stat own {};
  if (::stat("/proc/self/ns/mnt", &own) != 0) return Failed("stat /proc/self/ns/mnt");
  // PID 1's namespace is the machine's; some sandboxes hide it (EACCES).
  // The parent's, which is ours to read, must differ too: `unshare -m`
  // made ours between it and this process.
  int compared = 0;
  for (const std::string& other : {std::string("/proc/1/ns/mnt"), "/proc/" + std::to_string(::getppid()) + "/ns/mnt"}) {
    struct stat theirs {};
    if (::stat(other.c_str(), &theirs) != 0) {
      if (errno == EACCES) continue;
      return Failed("stat " + other);
    }
    ++compared;
    if (own.st_dev == theirs.st_dev && own.st_ino == theirs.st_ino) {
      return "this process shares the mount namespace of " + other +
             ", so nothing was mounted over /dev and /sys; run it as `unshare -m --propagation private TEST` "
             "(ctest does)";
    }
  }
  if (compared == 0) return "cannot tell this process's mount namespace from the machine's; nothing was mounted";
  // Whatever unshare was told: nothing mounted here reaches another namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Failed("make / private");

  // No MS_NODEV on /dev: its made-up nodes must open like the real ones.
  if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0) return Failed("mount tmpfs /dev");
  if (::mkdir("/dev/pts", 0755) != 0) return Failed("mkdir /dev/pts");
  if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0) {
    return Failed("mount devpts /dev/pts");
  }
  struct Node {
    const char* path;
    unsigned int minor;
  };
  for (const Node node :
       {Node{"/dev/null", 3}, Node{"/dev/zero", 5}, Node{"/dev/random", 8}, Node{"/dev/urandom", 9}}) {
    if (::mknod(node.path, S_IFCHR | 0666, makedev(1, node.minor)) != 0)
      return Failed(std::string("mknod ") + node.path);
  }
  struct Link {
    const char* target;
    const char* path;
  };
  for (const Link link :
       {Link{"pts/ptmx", "/dev/ptmx"}, Link{"/proc/self/fd", "/dev/fd"}, Link{"/proc/self/fd/0", "/dev/stdin"},
        Link{"/proc/self/fd/1", "/dev/stdout"}, Link{"/proc/self/fd/2", "/dev/stderr"}}) {
    if (::symlink(link.target, link.path) != 0) return Failed(std::string("ln -s ") + link.target + " " + link.path);
  }

  if (::mount("tmpfs", "/sys", "tmpfs", MS_NOSUID | MS_NOEXEC | MS_NODEV, "mode=0755") != 0) {
    return Failed("mount tmpfs /sys");
  }
  for (const char* dir : {"/sys/class", "/sys/class/tty", "/sys/devices", "/sys/bus"}) {
    if (::mkdir(dir, 0755) != 0) return Failed(std::string("mkdir ") + dir);
  }
  return {};
}

}  // namespace kalimbor::testing
