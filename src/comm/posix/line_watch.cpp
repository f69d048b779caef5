#include "comm/posix/line_watch.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include "comm/posix/modem_ioctl.h"

namespace kalimbor::comm::posix {

namespace {

// Polling period where the driver reports levels but cannot notify.
constexpr auto kPollPeriod = std::chrono::milliseconds(20);
// How soon after a change reported the line is looked at once more.
constexpr auto kRecheck = std::chrono::milliseconds(20);

struct SampleCall {
  LineSample sample;
  int error = 0;
  bool no_lines = false;
};

SampleCall SampleLines(int fd) {
  SampleCall call;
  const LineCall got = ModemIoctl(fd, TIOCMGET, &call.sample.lines);
  if (got.error != 0 || got.no_lines) return {{}, got.error, got.no_lines};
  const LineCall counted = ModemIoctl(fd, TIOCGICOUNT, &call.sample.counts);
  if (counted.error != 0) return {{}, counted.error, false};
  call.sample.have_counts = !counted.no_lines;
  return call;
}

// The TIOCM_* lines that the events of `mask` watch.
int WatchedLines(Events mask) {
  int lines = 0;
  if ((mask & event::kCts) != 0) lines |= TIOCM_CTS;
  if ((mask & event::kDsr) != 0) lines |= TIOCM_DSR;
  if ((mask & event::kDcd) != 0) lines |= TIOCM_CD;
  if ((mask & event::kRing) != 0) lines |= TIOCM_RNG;
  return lines;
}

enum class Woken { kStopped, kHungUp, kOther };

// Waits until the stop's eventfd is readable, the tty hangs up, or `timeout`
// passes (nullopt: no limit). The tty is watched for no event at all:
// POLLHUP and POLLERR come regardless, and asking for POLLIN would wake at
// every byte that nobody reads.
Woken WaitForStop(const PosixWaitStop& stop, int tty, std::optional<std::chrono::milliseconds> timeout) {
  std::array<pollfd, 2> watched{{{stop.EventFd(), POLLIN, 0}, {tty, 0, 0}}};
  const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
  ::poll(watched.data(), watched.size(), ms);  // EINTR: the caller looks again
  if (stop.IsSet()) return Woken::kStopped;
  if ((watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Woken::kHungUp;
  return Woken::kOther;
}

}  // namespace

Events LineEvents(const LineSample& before, const LineSample& now, Events mask) {
  Events events = 0;
  if (before.have_counts && now.have_counts) {
    if (now.counts.cts != before.counts.cts) events |= event::kCts;
    if (now.counts.dsr != before.counts.dsr) events |= event::kDsr;
    if (now.counts.dcd != before.counts.dcd) events |= event::kDcd;
    if (now.counts.rng != before.counts.rng) events |= event::kRing;
  } else {
    const int changed = before.lines ^ now.lines;
    if ((changed & TIOCM_CTS) != 0) events |= event::kCts;
    if ((changed & TIOCM_DSR) != 0) events |= event::kDsr;
    if ((changed & TIOCM_CD) != 0) events |= event::kDcd;
    if ((changed & TIOCM_RNG) != 0) events |= event::kRing;
  }
  return events & mask;
}

Status LineWatch::SetMask(int fd, Events mask) {
  if ((mask & ~event::kAll) != 0) return {EINVAL};
  const SampleCall sampled = SampleLines(fd);
  if (sampled.error != 0) return {sampled.error};
  const std::lock_guard lock(mu_);
  if (sampled.no_lines) mode_ = Mode::kNoLines;
  base_ = sampled.sample;
  mask_ = mask;
  recheck_ = true;  // the open step reads the lines next
  return {};
}

Result<std::shared_ptr<WaitStop>> LineWatch::CreateStop() {
  Result<std::shared_ptr<PosixWaitStop>> made = PosixWaitStop::Create();
  if (!made.ok()) return {nullptr, made.error};
  const std::lock_guard lock(mu_);
  stop_ = made.value;
  return {std::move(made.value), 0};
}

void LineWatch::SetMode(Mode mode) {
  const std::lock_guard lock(mu_);
  mode_ = mode;
}

WaitResult LineWatch::Wait(int fd, WaitStop& stop) {
  std::shared_ptr<PosixWaitStop> own;
  {
    const std::lock_guard lock(mu_);
    own = stop_;
  }
  // Only a stop of our own making can reach a thread in our ioctl.
  if (own.get() != &stop) return {WaitOutcome::kFailed, 0, EINVAL};

  constexpr WaitResult kStopped{WaitOutcome::kStopped, 0, 0};
  for (;;) {
    if (own->IsSet()) return kStopped;
    Events mask = 0;
    LineSample base;
    Mode mode = Mode::kUnknown;
    bool recheck = false;
    {
      const std::lock_guard lock(mu_);
      mask = mask_;
      base = base_;
      mode = mode_;
      recheck = recheck_;
    }
    // Received bytes, breaks and line errors cannot be waited for without
    // reading the input or polling: only the modem lines are watched.
    const int lines = WatchedLines(mask);
    if (lines == 0 || mode == Mode::kNoLines) {
      const Woken woken = WaitForStop(*own, fd, std::nullopt);
      if (woken == Woken::kStopped) return kStopped;
      if (woken == Woken::kHungUp) return {WaitOutcome::kFailed, 0, EIO};
      continue;
    }

    const SampleCall now = SampleLines(fd);
    if (now.error != 0) return {WaitOutcome::kFailed, 0, now.error};
    if (now.no_lines) {
      SetMode(Mode::kNoLines);
      continue;
    }
    if (const Events events = LineEvents(base, now.sample, mask); events != 0) {
      {
        const std::lock_guard lock(mu_);
        base_ = now.sample;
        recheck_ = true;
      }
      if (own->IsSet()) return kStopped;
      return {WaitOutcome::kEvents, events, 0};
    }

    if (mode == Mode::kPoll) {
      const Woken woken = WaitForStop(*own, fd, kPollPeriod);
      if (woken == Woken::kStopped) return kStopped;
      if (woken == Woken::kHungUp) return {WaitOutcome::kFailed, 0, EIO};
      continue;
    }
    // TIOCMIWAIT compares against the counters as they are when it starts,
    // so a change after the sample above and before that start would wake
    // it only with the next change, and the window would show the level it
    // read before. So after each change reported the wait ends once more
    // after kRecheck and the line is looked at again; only a look that
    // finds nothing new lets the wait go on without a limit.
    const auto wait = [fd, lines] { return ::ioctl(fd, TIOCMIWAIT, static_cast<unsigned long>(lines)); };
    const auto entered = std::chrono::steady_clock::now();
    const std::optional<int> ended = recheck ? own->RunFor(kRecheck, wait) : own->Run(wait);
    if (!ended) return kStopped;
    if (recheck && *ended == EINTR && std::chrono::steady_clock::now() - entered >= kRecheck) {
      const std::lock_guard lock(mu_);
      recheck_ = false;  // quiet for that long: the next look decides
    }
    switch (*ended) {
      case 0:
      case EINTR:
        break;
      case ENOTTY:
      case EINVAL:
        // The driver reports levels but cannot notify: poll them.
        SetMode(Mode::kPoll);
        break;
      default:
        return {WaitOutcome::kFailed, 0, *ended};
    }
  }
}

}  // namespace kalimbor::comm::posix
