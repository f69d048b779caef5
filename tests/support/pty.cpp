/*
 * Plays the device end of a serial line on a pseudo-terminal's master. The constructor opens and
 * unlocks the pair and makes the master non-blocking; Send() and Receive() then work against one
 * deadline fixed at their start, so a silent slave ends in false or a short result, not a hang.
 * ReceiveUntilQuiet() repeats Receive(), and Eventually() polls a condition of the test's in the
 * same manner.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace kalimbor::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left becomes 1 and poll() does not spin on zero time-outs; a passed
// deadline becomes 0, because poll() takes a negative time-out as no limit.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd ready{.fd = fd, .events = events, .revents = 0};
    const int polled = ::poll(&ready, 1, MillisecondsUntil(deadline));
    if (polled < 0 && errno == EINTR) continue;
    // A hang-up or error also counts as ready; the read or write that follows reports it.
    return polled > 0;
  }
}

[[noreturn]] void Throw(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

Pty::Pty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (!master_.valid()) Throw("posix_openpt");
  if (::grantpt(master_.get()) != 0) Throw("grantpt");
  if (::unlockpt(master_.get()) != 0) Throw("unlockpt");
  std::array<char, 128> name{};
  if (::ptsname_r(master_.get(), name.data(), name.size()) != 0) Throw("ptsname_r");
  slave_path_ = name.data();
  // Every read and write below waits with poll(), never in the call.
  const int flags = ::fcntl(master_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) Throw("fcntl");
}

termios Pty::SlaveTermios() const {
  termios tio{};
  // A failure marks the test as failed without stopping it, and the caller gets zeroed settings.
  if (::tcgetattr(master_.get(), &tio) != 0) {
    ADD_FAILURE() << "tcgetattr on the master: " << std::generic_category().message(errno);
  }
  return tio;
}

bool Pty::Send(std::span<const std::byte> bytes) const {
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(master_.get(), bytes.data(), bytes.size());
    if (wrote > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(wrote));
      continue;
    }
    // A full buffer or an interrupted call is tried again once there is room; another error ends
    // the sending.
    const bool full = wrote == 0 || errno == EAGAIN || errno == EINTR;
    if (!full || !WaitFor(master_.get(), POLLOUT, deadline)) return false;
  }
  return true;
}

std::vector<std::byte> Pty::Receive(std::size_t count, std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  std::vector<std::byte> got;
  std::array<std::byte, 4096> chunk{};
  while (got.size() < count && WaitFor(master_.get(), POLLIN, deadline)) {
    // Takes no byte beyond `count`, so the rest stays for the next call: for 5000, a first read of
    // 4096 leaves 904 to ask for.
    const std::size_t want = std::min(chunk.size(), count - got.size());
    const ssize_t read = ::read(master_.get(), chunk.data(), want);
    if (read > 0) {
      got.insert(got.end(), chunk.begin(), chunk.begin() + read);
    } else if (read == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;  // EIO: every holder of the slave has closed it
    }
  }
  return got;
}

std::vector<std::byte> Pty::ReceiveUntilQuiet(std::chrono::milliseconds quiet) const {
  std::vector<std::byte> got;
  for (;;) {
    // Unless the slave hangs up, a pass lasts the whole of `quiet` even while bytes come, and only
    // an empty pass ends the loop. With 50 ms and bytes at 10 ms, the first pass returns at 50 and
    // the empty second one at 100.
    std::vector<std::byte> more = Receive(std::numeric_limits<std::size_t>::max(), quiet);
    if (more.empty()) return got;
    got.insert(got.end(), more.begin(), more.end());
  }
}

std::vector<std::byte> Bytes(std::initializer_list<unsigned char> values) {
  std::vector<std::byte> bytes;
  for (const unsigned char value : values) bytes.push_back(std::byte{value});
  return bytes;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!condition()) {
    // One last look, since the condition may have come true after the check above.
    if (Clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kalimbor::testing
