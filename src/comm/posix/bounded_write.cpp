#include "comm/posix/bounded_write.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace kalimbor::comm::posix {

namespace {

// poll()'s time-out until `deadline`, rounded up so poll does not wake just
// short of it and spin; -1 (no limit) without one.
int PollTimeout(Deadline deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  // Waits longer than an hour come back round the loop.
  constexpr std::chrono::milliseconds kLongestPoll = std::chrono::hours(1);
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kLongestPoll).count());
}

bool Expired(Deadline deadline) { return deadline && Clock::now() >= *deadline; }

// A write that ran out of time: what the driver still holds is discarded,
// so no stale part of this frame goes out ahead of the next one, and it
// does not count as taken. Only when the driver says it holds bytes: a pty
// holds none (they sit with the master, already delivered) and its flush
// would take back what the other side has been given.
void DiscardUnsent(int fd, std::size_t held) {
  if (held > 0) ::ioctl(fd, TCFLSH, TCOFLUSH);
}

Result<std::size_t> TimedOut(int fd, std::size_t taken, std::size_t held) {
  DiscardUnsent(fd, held);
  return {taken - std::min(held, taken), ETIMEDOUT};
}

}  // namespace

Result<std::size_t> HeldByDriver(int fd) {
  int held = 0;
  if (::ioctl(fd, TIOCOUTQ, &held) != 0) return {0, errno};
  return {static_cast<std::size_t>(std::max(held, 0)), 0};
}

Result<std::size_t> WriteAll(int fd, std::span<const std::byte> bytes, Deadline deadline,
                             std::chrono::nanoseconds byte_time) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::span<const std::byte> rest = bytes.subspan(taken);
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote > 0) {
      taken += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // EAGAIN (== EWOULDBLOCK on Linux): the driver's buffer is full.
      if (error != EAGAIN) return {taken, error};
    }
    if (Expired(deadline)) {
      const Result<std::size_t> held = HeldByDriver(fd);
      return TimedOut(fd, taken, held.ok() ? held.value : 0);
    }
    pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
    const int polled = ::poll(&ready, 1, PollTimeout(deadline));
    if (polled < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return {taken, error};
    }
    // A hung-up tty (device unplugged, pty master closed) polls as
    // POLLERR|POLLHUP, forever: report it rather than spin.
    if (polled > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return {taken, EIO};
  }

  // Not tcdrain(): it cannot time out and hangs for good on a line held by
  // flow control.
  const Result<std::size_t> sent = WaitUntilSent([fd] { return HeldByDriver(fd); }, taken, deadline, byte_time);
  if (sent.error == ETIMEDOUT) DiscardUnsent(fd, taken - sent.value);
  return sent;
}

Result<std::size_t> WaitUntilSent(const std::function<Result<std::size_t>()>& held_by_driver, std::size_t taken,
                                  Deadline deadline, std::chrono::nanoseconds byte_time) {
  for (;;) {
    const Result<std::size_t> held = held_by_driver();
    if (!held.ok()) return {taken, held.error};
    if (held.value == 0) return {taken, 0};
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) return {taken - std::min(held.value, taken), ETIMEDOUT};
    // About as long as the line needs for what is left.
    Clock::duration pause =
        std::max<Clock::duration>(std::chrono::milliseconds(1), byte_time * static_cast<std::int64_t>(held.value));
    if (deadline) pause = std::min<Clock::duration>(pause, *deadline - now);
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace kalimbor::comm::posix
