#include "comm/posix/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kalimbor::comm::posix {

Result<base::UniqueFd> MakeEventFd() {
  base::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) return {{}, errno};
  return {std::move(fd), 0};
}

void SignalEventFd(int fd) {
  const std::uint64_t one = 1;
  // EAGAIN only when the counter is full, and then it is readable anyway.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void DrainEventFd(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
}

}  // namespace kalimbor::comm::posix
