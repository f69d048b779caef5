#include "comm/posix/dev_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/unique_fd.h"

namespace kalimbor::comm::posix {

namespace {

// Only entries coming and going: no IN_MODIFY, IN_ACCESS or IN_ATTRIB, so
// that traffic on a port, or udev setting a node's owner, wakes nobody.
// IN_MOVED_TO too, as udev makes its links under a temporary name first.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

// Enough for a burst of a few hundred events per call; what is left keeps
// the descriptor readable, so the owner comes back for it.
constexpr int kMaxReads = 64;

class DevWatch final : public PortWatch {
 public:
  DevWatch(base::UniqueFd fd, std::string root) : fd_(std::move(fd)), root_(std::move(root)) {}

  void Consume() override {
    // The events themselves do not matter: any of them means "look again",
    // and so does IN_Q_OVERFLOW, where the kernel dropped some.
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (int reads = 0; reads < kMaxReads; ++reads) {
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // EAGAIN: drained
    }
    Follow();
  }

  [[nodiscard]] base::NativeHandle NativeHandle() const override { return fd_.get(); }

  // Adds the watches on the folders that exist now. A folder watched
  // already keeps its watch; one removed lost it with IN_IGNORED, and gets
  // a new one once udev makes it again. Called before the owner looks at
  // the folders, so nothing made after the look can go unseen.
  void Follow() {
    for (const char* folder : {"/serial", "/serial/by-id", "/serial/by-path"}) {
      ::inotify_add_watch(fd_.get(), (root_ + folder).c_str(), kEvents);  // missing: not yet
    }
  }

 private:
  base::UniqueFd fd_;
  std::string root_;
};

}  // namespace

Result<std::unique_ptr<PortWatch>> CreateDevWatch(std::string dev_root) {
  base::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return {nullptr, errno};
  if (::inotify_add_watch(fd.get(), dev_root.c_str(), kEvents) < 0) return {nullptr, errno};
  auto watch = std::make_unique<DevWatch>(std::move(fd), std::move(dev_root));
  watch->Follow();
  return {std::unique_ptr<PortWatch>(std::move(watch)), 0};
}

}  // namespace kalimbor::comm::posix
