// The POSIX (Linux) backend of the comm layer.
//
// A handle is the file descriptor of the open tty. The descriptor itself is
// shared with a WriteFile in progress, so closing a handle never pulls the
// descriptor out from under a write that is still waiting: the number cannot
// be reused for another device until that write has returned.
#include "serial/comm_posix.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace kalimbor::comm {

namespace {

using Clock = std::chrono::steady_clock;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  void Reset() {
    // Not retried on EINTR: Linux releases the descriptor even then, and a
    // second close could hit a descriptor another thread has just opened.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

// What a failed ioctl on the modem lines means. Pseudo-terminals and some
// USB adapters have no modem lines; their drivers answer ENOTTY (request not
// implemented) or EINVAL. Everything else, EIO after a hang-up included, is
// a real failure of the device.
enum class LineFailure { kNoModemLines, kDeviceError };

LineFailure ClassifyLineError(int error) {
  switch (error) {
    case ENOTTY:
    case EINVAL:
      return LineFailure::kNoModemLines;
    default:
      return LineFailure::kDeviceError;
  }
}

struct LineCall {
  int error = 0;          // errno of a real failure, else 0
  bool no_lines = false;  // the device has no modem lines
};

LineCall ModemIoctl(int fd, unsigned long request, void* arg) {
  if (::ioctl(fd, request, arg) == 0) return {};
  const int error = errno;
  if (ClassifyLineError(error) == LineFailure::kNoModemLines) return {0, true};
  return {error, false};
}

// Raises (TIOCMBIS) or drops (TIOCMBIC) `lines`; a port without modem lines
// takes it as done.
int ChangeLines(int fd, unsigned long request, int lines) {
  if (lines == 0) return 0;
  return ModemIoctl(fd, request, &lines).error;
}

struct Speed {
  std::uint32_t rate;
  speed_t code;
};

// Every rate termios names on Linux. B0 is left out on purpose: it means
// "hang up", not a speed. Rates between these (14400, 56000, 128000, ...)
// would need BOTHER, which not every driver honours; they are refused.
constexpr std::array kSpeeds = {
    Speed{50, B50},           Speed{75, B75},           Speed{110, B110},         Speed{134, B134},
    Speed{150, B150},         Speed{200, B200},         Speed{300, B300},         Speed{600, B600},
    Speed{1200, B1200},       Speed{1800, B1800},       Speed{2400, B2400},       Speed{4800, B4800},
    Speed{9600, B9600},       Speed{19200, B19200},     Speed{38400, B38400},     Speed{57600, B57600},
    Speed{115200, B115200},   Speed{230400, B230400},   Speed{460800, B460800},   Speed{500000, B500000},
    Speed{576000, B576000},   Speed{921600, B921600},   Speed{1000000, B1000000}, Speed{1152000, B1152000},
    Speed{1500000, B1500000}, Speed{2000000, B2000000}, Speed{2500000, B2500000}, Speed{3000000, B3000000},
    Speed{3500000, B3500000}, Speed{4000000, B4000000},
};

std::optional<speed_t> SpeedCode(std::uint32_t rate) {
  const auto* found = std::find_if(kSpeeds.begin(), kSpeeds.end(), [rate](const Speed& s) { return s.rate == rate; });
  if (found == kSpeeds.end()) return std::nullopt;
  return found->code;
}

// How long the line needs for one character as `tio` frames it: start bit,
// data bits, parity bit, stop bits (1.5 counted as 2).
std::chrono::nanoseconds ByteTime(const termios& tio) {
  const speed_t code = ::cfgetospeed(&tio);
  const auto* found = std::find_if(kSpeeds.begin(), kSpeeds.end(), [code](const Speed& s) { return s.code == code; });
  // B0 or a custom speed: a guess is enough, it only paces the polling.
  const std::uint32_t rate = found == kSpeeds.end() ? 9600 : found->rate;
  std::int64_t bits = 1 + ((tio.c_cflag & CSTOPB) != 0 ? 2 : 1) + ((tio.c_cflag & PARENB) != 0 ? 1 : 0);
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      bits += 5;
      break;
    case CS6:
      bits += 6;
      break;
    case CS7:
      bits += 7;
      break;
    default:
      bits += 8;
      break;
  }
  return std::chrono::nanoseconds(bits * 1'000'000'000 / rate);
}

struct LinePlan {
  termios tio{};
  int raise = 0;  // TIOCM_* lines to raise after the termios is in
  int drop = 0;   // TIOCM_* lines to drop
};

Result<LinePlan> PlanLine(const Dcb& dcb, const termios& current) {
  const Result<LinePlan> invalid{{}, EINVAL};
  if (dcb.DCBlength != kDcbLength) return invalid;
  // A tty has no non-binary (EOF-scanning) mode.
  if (dcb.fBinary != 1) return invalid;
  for (const std::uint8_t flag :
       {dcb.fParity, dcb.fOutxCtsFlow, dcb.fOutxDsrFlow, dcb.fDsrSensitivity, dcb.fTXContinueOnXoff, dcb.fOutX,
        dcb.fInX, dcb.fErrorChar, dcb.fNull, dcb.fAbortOnError}) {
    if (flag > 1) return invalid;
  }
  // Linux reports parity errors as NUL bytes (or marks them with PARMRK) but
  // cannot substitute a chosen character, nor drop received NULs.
  if (dcb.fErrorChar != 0 || dcb.fNull != 0) return invalid;
  // Linux has no DSR flow control and no DSR input gating.
  if (dcb.fOutxDsrFlow != 0 || dcb.fDsrSensitivity != 0) return invalid;

  const std::optional<speed_t> speed = SpeedCode(dcb.BaudRate);
  if (!speed) return invalid;

  tcflag_t size = 0;
  switch (dcb.ByteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return invalid;
  }

  tcflag_t parity = 0;
  switch (dcb.Parity) {
    case NOPARITY:
      break;
    case ODDPARITY:
      parity = PARENB | PARODD;
      break;
    case EVENPARITY:
      parity = PARENB;
      break;
    // CMSPAR makes the parity bit fixed: 1 with PARODD, 0 without.
    case MARKPARITY:
      parity = PARENB | PARODD | CMSPAR;
      break;
    case SPACEPARITY:
      parity = PARENB | CMSPAR;
      break;
    default:
      return invalid;
  }

  // The UART sends 1.5 stop bits for CSTOPB with 5 data bits and 2 for any
  // other size, so each of the two exists for one set of sizes only.
  tcflag_t stop = 0;
  switch (dcb.StopBits) {
    case ONESTOPBIT:
      break;
    case ONE5STOPBITS:
      if (dcb.ByteSize != 5) return invalid;
      stop = CSTOPB;
      break;
    case TWOSTOPBITS:
      if (dcb.ByteSize == 5) return invalid;
      stop = CSTOPB;
      break;
    default:
      return invalid;
  }

  LinePlan plan;
  bool rts_handshake = false;
  switch (dcb.fRtsControl) {
    case RTS_CONTROL_DISABLE:
      plan.drop |= TIOCM_RTS;
      break;
    case RTS_CONTROL_ENABLE:
      plan.raise |= TIOCM_RTS;
      break;
    case RTS_CONTROL_HANDSHAKE:
      // The driver lowers RTS when its buffer fills; it starts high so the
      // device may send (open left it low).
      rts_handshake = true;
      plan.raise |= TIOCM_RTS;
      break;
    default:  // RTS_CONTROL_TOGGLE: Linux cannot raise RTS only while sending.
      return invalid;
  }
  // CRTSCTS is one flag for both directions (CTS gates our output, RTS
  // throttles the device), so the two halves must be asked for together.
  if (rts_handshake != (dcb.fOutxCtsFlow != 0)) return invalid;

  switch (dcb.fDtrControl) {
    case DTR_CONTROL_DISABLE:
      plan.drop |= TIOCM_DTR;
      break;
    case DTR_CONTROL_ENABLE:
      plan.raise |= TIOCM_DTR;
      break;
    default:  // DTR_CONTROL_HANDSHAKE: Linux has no DTR flow control.
      return invalid;
  }

  // Raw, as cfmakeraw() makes it, plus the input flags a previous user may
  // have left that would still alter or drop bytes (IXANY, INPCK, IGNPAR).
  constexpr tcflag_t kInputCleared =
      IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR;
  constexpr tcflag_t kLocalCleared = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  constexpr tcflag_t kControlCleared = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

  termios& tio = plan.tio;
  tio = current;
  tio.c_iflag &= ~kInputCleared;
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~kLocalCleared;
  tio.c_cflag &= ~kControlCleared;
  // CLOCAL: the line works without carrier detect. HUPCL: the driver drops
  // DTR and RTS when the last holder closes the device.
  tio.c_cflag |= CLOCAL | CREAD | HUPCL | size | parity | stop;
  if (rts_handshake) tio.c_cflag |= CRTSCTS;
  if (dcb.fParity != 0) tio.c_iflag |= INPCK;
  if (dcb.fOutX != 0) tio.c_iflag |= IXON;
  if (dcb.fInX != 0) tio.c_iflag |= IXOFF;
  // fTXContinueOnXoff (keep sending after our own XOFF went out) has no
  // termios counterpart: Linux's IXOFF never holds our output, which is the
  // flag set. Accepted as it only matters with fInX. XonLim and XoffLim have
  // no counterpart either: the tty layer throttles at fixed levels.
  tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  // Reads return at once with what is there.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // fAbortOnError needs no counterpart: Linux never halts transfers on a
  // line error, which is the flag clear, and this program reads nothing.
  if (::cfsetospeed(&tio, *speed) != 0 || ::cfsetispeed(&tio, *speed) != 0) return invalid;
  return {plan, 0};
}

// Linux's tcsetattr succeeds when any part of the request applied; drivers
// silently keep what they cannot do (a pty stays at 8 data bits without
// parity, a USB adapter may lack mark parity). Compare what took effect.
bool LineTookEffect(const termios& wanted, const termios& got) {
  constexpr tcflag_t kChecked = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  return ::cfgetospeed(&got) == ::cfgetospeed(&wanted) && ::cfgetispeed(&got) == ::cfgetispeed(&wanted) &&
         (got.c_cflag & kChecked) == (wanted.c_cflag & kChecked);
}

// The longest write time-out honoured; beyond it (MAXDWORD x n can exceed
// the clock's range) a write waits without a limit.
constexpr std::uint64_t kLongestTimeoutMs = 1'000'000'000'000;  // ~31 years

std::optional<Clock::time_point> WriteDeadline(const CommTimeouts& timeouts, std::size_t count,
                                               Clock::time_point start) {
  const std::uint64_t multiplier = timeouts.WriteTotalTimeoutMultiplier;
  const std::uint64_t constant = timeouts.WriteTotalTimeoutConstant;
  if (multiplier == 0 && constant == 0) return std::nullopt;
  if (multiplier != 0 && count > (kLongestTimeoutMs - constant) / multiplier) return std::nullopt;
  return start + std::chrono::milliseconds(multiplier * count + constant);
}

// poll()'s time-out until `deadline`, rounded up so poll does not wake just
// short of it and spin; -1 (no limit) without one.
int PollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  // Waits longer than an hour come back round the loop.
  constexpr std::chrono::milliseconds kLongestPoll = std::chrono::hours(1);
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kLongestPoll).count());
}

bool Expired(std::optional<Clock::time_point> deadline) { return deadline && Clock::now() >= *deadline; }

// The driver's output queue in bytes.
Result<std::size_t> HeldByDriver(int fd) {
  int held = 0;
  if (::ioctl(fd, TIOCOUTQ, &held) != 0) return {0, errno};
  return {static_cast<std::size_t>(std::max(held, 0)), 0};
}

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

Result<std::size_t> WriteAll(int fd, std::span<const std::byte> bytes, std::optional<Clock::time_point> deadline,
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

}  // namespace

Result<std::size_t> WaitUntilSent(const std::function<Result<std::size_t>()>& held_by_driver, std::size_t taken,
                                  std::optional<std::chrono::steady_clock::time_point> deadline,
                                  std::chrono::nanoseconds byte_time) {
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

namespace {

// The signal that wakes a thread blocked in TIOCMIWAIT: that ioctl ends
// only for a change or a signal. Its handler does nothing; it is installed
// without SA_RESTART so the ioctl returns EINTR.
int StopSignalNumber() { return SIGRTMIN + 1; }

void IgnoreStopSignal(int /*signal*/) {}

void InstallStopSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = &IgnoreStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(StopSignalNumber(), &action, nullptr);
  });
}

UniqueFd MakeEventFd() { return UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

void SignalEventFd(int fd) {
  const std::uint64_t one = 1;
  // EAGAIN only when the counter is full, and then it is readable anyway.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

class EventFdWake final : public WakeSignal {
 public:
  explicit EventFdWake(UniqueFd fd) : fd_(std::move(fd)) {}
  void Set() override { SignalEventFd(fd_.get()); }
  void Consume() override {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(fd_.get(), &count, sizeof count);
  }
  [[nodiscard]] int NativeHandle() const override { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace

// A stop that cannot be lost. Polled waits watch its eventfd, which stays
// readable once written. A thread in TIOCMIWAIT can only be reached by a
// signal, and a signal sent just before the ioctl begins would be gone by
// the time it blocks; so Set() repeats the signal until the waiter reports
// that it has left the ioctl, and the waiter checks the flag under the same
// lock before it enters.
class PosixWaitStop final : public WaitStop {
 public:
  explicit PosixWaitStop(UniqueFd fd) : fd_(std::move(fd)) {}

  void Set() override {
    std::unique_lock lock(mu_);
    set_ = true;
    SignalEventFd(fd_.get());
    auto pause = std::chrono::microseconds(50);
    while (in_ioctl_) {
      ::pthread_kill(waiter_, StopSignalNumber());
      cv_.wait_for(lock, pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
  }

  [[nodiscard]] bool IsSet() const override {
    const std::lock_guard lock(mu_);
    return set_;
  }

  [[nodiscard]] int EventFd() const { return fd_.get(); }

  // Runs `blocking` (an ioctl that only a signal interrupts) unless the stop
  // is already set. Returns nullopt when stopped before it started, else
  // the errno it ended with (0 for success).
  template <typename Blocking>
  std::optional<int> Run(Blocking blocking) {
    {
      const std::lock_guard lock(mu_);
      if (set_) return std::nullopt;
      in_ioctl_ = true;
      waiter_ = ::pthread_self();
    }
    const int error = blocking() == 0 ? 0 : errno;
    const std::lock_guard lock(mu_);
    in_ioctl_ = false;
    cv_.notify_all();
    return error;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  bool in_ioctl_ = false;
  pthread_t waiter_{};
  UniqueFd fd_;
};

namespace {

// How a device lets us watch its modem lines. Found out by the first wait.
enum class Watch { kUnknown, kNotify, kPoll, kNoLines };

// Polling period where the driver reports levels but cannot notify.
constexpr auto kPollPeriod = std::chrono::milliseconds(20);

struct LineSample {
  serial_icounter_struct counts{};
  bool have_counts = false;
  int lines = 0;
};

struct SampleCall {
  LineSample sample;
  int error = 0;
  bool no_lines = false;
};

// The levels, and the transition counters where the driver keeps them.
SampleCall SampleLines(int fd) {
  SampleCall call;
  const LineCall got = ModemIoctl(fd, TIOCMGET, &call.sample.lines);
  if (got.error != 0 || got.no_lines) return {{}, got.error, got.no_lines};
  const LineCall counted = ModemIoctl(fd, TIOCGICOUNT, &call.sample.counts);
  if (counted.error != 0) return {{}, counted.error, false};
  call.sample.have_counts = !counted.no_lines;
  return call;
}

// The TIOCM_* lines that the EV_* events of `mask` watch.
int WatchedLines(std::uint32_t mask) {
  int lines = 0;
  if ((mask & EV_CTS) != 0) lines |= TIOCM_CTS;
  if ((mask & EV_DSR) != 0) lines |= TIOCM_DSR;
  if ((mask & EV_RLSD) != 0) lines |= TIOCM_CD;
  if ((mask & EV_RING) != 0) lines |= TIOCM_RNG;
  return lines;
}

// The events between two samples. Counters see a change that went back
// again; without them only a differing level counts.
std::uint32_t LineEvents(const LineSample& before, const LineSample& now, std::uint32_t mask) {
  std::uint32_t events = 0;
  if (before.have_counts && now.have_counts) {
    if (now.counts.cts != before.counts.cts) events |= EV_CTS;
    if (now.counts.dsr != before.counts.dsr) events |= EV_DSR;
    if (now.counts.dcd != before.counts.dcd) events |= EV_RLSD;
    if (now.counts.rng != before.counts.rng) events |= EV_RING;
  } else {
    const int changed = before.lines ^ now.lines;
    if ((changed & TIOCM_CTS) != 0) events |= EV_CTS;
    if ((changed & TIOCM_DSR) != 0) events |= EV_DSR;
    if ((changed & TIOCM_CD) != 0) events |= EV_RLSD;
    if ((changed & TIOCM_RNG) != 0) events |= EV_RING;
  }
  return events & mask;
}

enum class Woken { kStopped, kHungUp, kOther };

// Waits until the stop's eventfd is readable, the tty hangs up, or `timeout`
// passes (nullopt: no limit). The tty is watched for no event at all:
// POLLHUP and POLLERR come regardless, and asking for POLLIN would wake at
// every byte that nobody reads.
Woken WaitForStop(PosixWaitStop& stop, int tty, std::optional<std::chrono::milliseconds> timeout) {
  std::array<pollfd, 2> watched{{{stop.EventFd(), POLLIN, 0}, {tty, 0, 0}}};
  const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
  ::poll(watched.data(), watched.size(), ms);  // EINTR: the caller looks again
  if (stop.IsSet()) return Woken::kStopped;
  if ((watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Woken::kHungUp;
  return Woken::kOther;
}

}  // namespace

struct PosixComm::PortState {
  std::shared_ptr<const UniqueFd> fd;
  CommTimeouts timeouts;
  std::uint32_t event_mask = 0;
  char eof_char = 0;
  char event_char = 0;  // what the event wait reports as EV_RXFLAG
  std::chrono::nanoseconds byte_time{};
  serial_icounter_struct counters{};  // line error counts at the last ClearCommError
  LineSample wait_base;               // the lines as the event wait last reported them
  Watch watch = Watch::kUnknown;
};

Result<termios> TermiosFromDcb(const Dcb& dcb, const termios& current) {
  const Result<LinePlan> plan = PlanLine(dcb, current);
  return {plan.value.tio, plan.error};
}

std::string PosixComm::DefaultDeviceMap(std::string_view device_path) {
  constexpr std::string_view kPrefix = R"(\\.\COM)";
  constexpr int kHighestPort = 256;
  if (!device_path.starts_with(kPrefix)) return {};
  const std::string_view digits = device_path.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return {};
  int number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc{} || stop != end || number < 1 || number > kHighestPort) return {};
  return "/dev/ttyS" + std::to_string(number - 1);
}

PosixComm::PosixComm() : device_map_(&PosixComm::DefaultDeviceMap) {}

PosixComm::~PosixComm() {
  // As CloseHandle: a pty keeps TIOCEXCL after its slave closes.
  for (const auto& entry : ports_) ::ioctl(entry.second.fd->get(), TIOCNXCL);
}

void PosixComm::SetDeviceMap(DeviceMap map) {
  const std::lock_guard lock(mu_);
  device_map_ = std::move(map);
}

Result<Handle> PosixComm::CreateFile(std::string_view path) {
  DeviceMap map;
  {
    const std::lock_guard lock(mu_);
    map = device_map_;
  }
  const std::string device = map ? map(path) : std::string();
  if (device.empty()) return {kInvalidHandle, ENOENT};

  // O_NONBLOCK: open does not wait for carrier, and writes can time out.
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    return {kInvalidHandle, error};
  }
  // Linux raises DTR and RTS on every open of a tty (unless its speed is B0).
  // Drop them right away so the pulse a device may react to stays as short
  // as the kernel allows; SetCommState sets the levels asked for.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (const LineCall dropped = ModemIoctl(fd.get(), TIOCMBIC, &lines); dropped.error != 0) {
    return {kInvalidHandle, dropped.error};
  }
  // The check isatty() makes: ENOTTY for anything that is not a terminal.
  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) {
    const int error = errno;
    return {kInvalidHandle, error};
  }
  // The error counters' baseline: ClearCommError reports what came after.
  serial_icounter_struct counters{};
  if (const LineCall counted = ModemIoctl(fd.get(), TIOCGICOUNT, &counters); counted.error != 0) {
    return {kInvalidHandle, counted.error};
  }
  // Exclusive, twice over. flock() holds against everyone who asks,
  // root included (EWOULDBLOCK); it goes first so a refused open sets
  // nothing on a tty someone else holds. TIOCEXCL makes the kernel refuse
  // further opens by non-root users (EBUSY), whatever program they run.
  // It is the last step that can fail but one, which clears it again.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return {kInvalidHandle, error};
  }
  if (::ioctl(fd.get(), TIOCEXCL) != 0) {
    const int error = errno;
    return {kInvalidHandle, error};
  }

  const Handle handle = fd.get();
  PortState port;
  port.fd = std::make_shared<const UniqueFd>(std::move(fd));
  port.byte_time = ByteTime(tio);
  port.counters = counters;
  const std::lock_guard lock(mu_);
  // A stale entry would mean our descriptor was closed behind our back and
  // its number reused; refuse rather than let two entries own one number.
  if (ports_.contains(handle)) {
    ::ioctl(port.fd->get(), TIOCNXCL);
    return {kInvalidHandle, EEXIST};
  }
  ports_.emplace(handle, std::move(port));
  return {handle, 0};
}

Status PosixComm::SetupComm(Handle handle, std::uint32_t /*in_queue*/, std::uint32_t /*out_queue*/) {
  // Linux tty buffers have fixed sizes: the request is accepted as is.
  const std::lock_guard lock(mu_);
  return {Find(handle) == nullptr ? EBADF : 0};
}

Status PosixComm::SetCommState(Handle handle, const Dcb& dcb) {
  const std::lock_guard lock(mu_);
  PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  const int fd = port->fd->get();

  termios before{};
  if (::tcgetattr(fd, &before) != 0) return {errno};
  const Result<LinePlan> plan = PlanLine(dcb, before);
  if (!plan.ok()) return {plan.error};
  if (::tcsetattr(fd, TCSANOW, &plan.value.tio) != 0) return {errno};

  // From here on a failure puts the old settings back: a block is applied
  // whole or not at all.
  const auto undo = [fd, &before](int error) {
    ::tcsetattr(fd, TCSANOW, &before);
    return Status{error};
  };
  termios after{};
  if (::tcgetattr(fd, &after) != 0) return undo(errno);
  if (!LineTookEffect(plan.value.tio, after)) return undo(EINVAL);
  if (const int error = ChangeLines(fd, TIOCMBIC, plan.value.drop); error != 0) return undo(error);
  if (const int error = ChangeLines(fd, TIOCMBIS, plan.value.raise); error != 0) return undo(error);

  port->eof_char = dcb.EofChar;
  port->event_char = dcb.EvtChar;
  port->byte_time = ByteTime(after);
  return {};
}

Status PosixComm::SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) {
  const std::lock_guard lock(mu_);
  PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  port->timeouts = timeouts;
  return {};
}

Status PosixComm::EscapeCommFunction(Handle handle, std::uint32_t function) {
  const std::lock_guard lock(mu_);
  const PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  const int fd = port->fd->get();
  const auto result = [](int status) { return Status{status == 0 ? 0 : errno}; };
  switch (function) {
    case SETRTS:
      return {ChangeLines(fd, TIOCMBIS, TIOCM_RTS)};
    case CLRRTS:
      return {ChangeLines(fd, TIOCMBIC, TIOCM_RTS)};
    case SETDTR:
      return {ChangeLines(fd, TIOCMBIS, TIOCM_DTR)};
    case CLRDTR:
      return {ChangeLines(fd, TIOCMBIC, TIOCM_DTR)};
    // TIOCSBRK/TIOCCBRK rather than tcsendbreak(): the break lasts until
    // cleared, and nothing here waits.
    case SETBREAK:
      return result(::ioctl(fd, TIOCSBRK));
    case CLRBREAK:
      return result(::ioctl(fd, TIOCCBRK));
    // Our output stops as if the device had sent XOFF, and resumes. The
    // ioctl tcflow() makes, without tcflow()'s process-wide state.
    case SETXOFF:
      return result(::ioctl(fd, TCXONC, TCOOFF));
    case SETXON:
      return result(::ioctl(fd, TCXONC, TCOON));
    default:
      return {EINVAL};
  }
}

Status PosixComm::PurgeComm(Handle handle, std::uint32_t flags) {
  constexpr std::uint32_t kAllPurges = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  const std::lock_guard lock(mu_);
  const PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  if ((flags & ~kAllPurges) != 0) return {EINVAL};
  // The *ABORT flags need nothing: this program issues no reads, and its
  // writes run on the thread that also aborts and closes, so no transfer can
  // be in progress when an abort is asked for.
  const bool input = (flags & PURGE_RXCLEAR) != 0;
  const bool output = (flags & PURGE_TXCLEAR) != 0;
  if (!input && !output) return {};
  const int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  if (::tcflush(port->fd->get(), queue) != 0) return {errno};
  return {};
}

Result<std::size_t> PosixComm::WriteFile(Handle handle, std::span<const std::byte> bytes) {
  const Clock::time_point start = Clock::now();
  std::shared_ptr<const UniqueFd> fd;
  CommTimeouts timeouts;
  std::chrono::nanoseconds byte_time{};
  {
    // Copied out: the wait below must not keep the other threads' status
    // calls out.
    const std::lock_guard lock(mu_);
    const PortState* port = Find(handle);
    if (port == nullptr) return {0, EBADF};
    fd = port->fd;
    timeouts = port->timeouts;
    byte_time = port->byte_time;
  }
  if (bytes.empty()) return {0, 0};
  return WriteAll(fd->get(), bytes, WriteDeadline(timeouts, bytes.size(), start), byte_time);
}

void PosixComm::CloseHandle(Handle handle) {
  std::shared_ptr<const UniqueFd> fd;
  {
    const std::lock_guard lock(mu_);
    auto node = ports_.extract(handle);
    if (node.empty()) return;
    fd = std::move(node.mapped().fd);
  }
  // The exclusive flag belongs to the tty, not to our descriptor: a pty (and
  // any tty kept alive by another holder) would still refuse non-root users
  // after we are gone. A hung-up device fails this with EIO; nothing to do.
  ::ioctl(fd->get(), TIOCNXCL);
  // The descriptor closes here, which releases the flock, unless a WriteFile
  // still holds it; then it closes when that write returns.
}

Status PosixComm::SetCommMask(Handle handle, std::uint32_t mask) {
  const std::lock_guard lock(mu_);
  PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  if ((mask & ~kAllEvents) != 0) return {EINVAL};
  // What happened before the mask was set is not an event.
  const SampleCall sampled = SampleLines(port->fd->get());
  if (sampled.error != 0) return {sampled.error};
  if (sampled.no_lines) port->watch = Watch::kNoLines;
  port->wait_base = sampled.sample;
  port->event_mask = mask;
  return {};
}

std::unique_ptr<WaitStop> PosixComm::CreateWaitStop() {
  InstallStopSignal();
  UniqueFd fd = MakeEventFd();
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixWaitStop>(std::move(fd));
}

WaitResult PosixComm::WaitCommEvent(Handle handle, WaitStop& stop) {
  auto* posix_stop = dynamic_cast<PosixWaitStop*>(&stop);
  if (posix_stop == nullptr) return {WaitOutcome::kFailed, 0, EINVAL};
  // The stop signal must reach this thread whatever mask it inherited.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, StopSignalNumber());
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);

  constexpr WaitResult kStopped{WaitOutcome::kStopped, 0, 0};
  for (;;) {
    if (posix_stop->IsSet()) return kStopped;
    std::shared_ptr<const UniqueFd> fd;
    std::uint32_t mask = 0;
    LineSample base;
    Watch watch = Watch::kUnknown;
    {
      const std::lock_guard lock(mu_);
      const PortState* port = Find(handle);
      if (port == nullptr) return {WaitOutcome::kFailed, 0, EBADF};
      fd = port->fd;
      mask = port->event_mask;
      base = port->wait_base;
      watch = port->watch;
    }
    // Received bytes, breaks and line errors cannot be waited for without
    // reading the input or polling: only the modem lines are watched.
    const int lines = WatchedLines(mask);
    if (lines == 0 || watch == Watch::kNoLines) {
      const Woken woken = WaitForStop(*posix_stop, fd->get(), std::nullopt);
      if (woken == Woken::kStopped) return kStopped;
      if (woken == Woken::kHungUp) return {WaitOutcome::kFailed, 0, EIO};
      continue;
    }

    const SampleCall now = SampleLines(fd->get());
    if (now.error != 0) return {WaitOutcome::kFailed, 0, now.error};
    if (now.no_lines) {
      const std::lock_guard lock(mu_);
      if (PortState* port = Find(handle)) port->watch = Watch::kNoLines;
      continue;
    }
    if (const std::uint32_t events = LineEvents(base, now.sample, mask); events != 0) {
      {
        const std::lock_guard lock(mu_);
        if (PortState* port = Find(handle)) port->wait_base = now.sample;
      }
      if (posix_stop->IsSet()) return kStopped;
      return {WaitOutcome::kEvents, events, 0};
    }

    if (watch == Watch::kPoll) {
      const Woken woken = WaitForStop(*posix_stop, fd->get(), kPollPeriod);
      if (woken == Woken::kStopped) return kStopped;
      if (woken == Woken::kHungUp) return {WaitOutcome::kFailed, 0, EIO};
      continue;
    }
    // TIOCMIWAIT compares against the counters as they are when it starts,
    // so a change after the sample above and before that start wakes it
    // only with the next change; the kernel offers nothing tighter.
    const std::optional<int> ended =
        posix_stop->Run([&fd, lines] { return ::ioctl(fd->get(), TIOCMIWAIT, static_cast<unsigned long>(lines)); });
    if (!ended) return kStopped;
    switch (*ended) {
      case 0:
      case EINTR:
        break;
      case ENOTTY:
      case EINVAL: {
        // The driver reports levels but cannot notify: poll them.
        const std::lock_guard lock(mu_);
        if (PortState* port = Find(handle)) port->watch = Watch::kPoll;
        break;
      }
      default:
        return {WaitOutcome::kFailed, 0, *ended};
    }
  }
}

std::unique_ptr<WakeSignal> CreateWakeSignal() {
  UniqueFd fd = MakeEventFd();
  if (!fd.valid()) return nullptr;
  return std::make_unique<EventFdWake>(std::move(fd));
}

Result<std::uint32_t> PosixComm::GetCommModemStatus(Handle handle) {
  const std::lock_guard lock(mu_);
  const PortState* port = Find(handle);
  if (port == nullptr) return {0, EBADF};
  int lines = 0;
  const LineCall got = ModemIoctl(port->fd->get(), TIOCMGET, &lines);
  if (got.error != 0) return {0, got.error};
  if (got.no_lines) return {0, 0};
  std::uint32_t status = 0;
  if ((lines & TIOCM_CTS) != 0) status |= MS_CTS_ON;
  if ((lines & TIOCM_DSR) != 0) status |= MS_DSR_ON;
  if ((lines & TIOCM_RI) != 0) status |= MS_RING_ON;
  if ((lines & TIOCM_CD) != 0) status |= MS_RLSD_ON;
  return {status, 0};
}

Result<CommErrors> PosixComm::ClearCommError(Handle handle) {
  const std::lock_guard lock(mu_);
  PortState* port = Find(handle);
  if (port == nullptr) return {{}, EBADF};
  const int fd = port->fd->get();

  serial_icounter_struct now{};
  const LineCall counted = ModemIoctl(fd, TIOCGICOUNT, &now);
  if (counted.error != 0) return {{}, counted.error};
  int in_queue = 0;
  if (::ioctl(fd, TIOCINQ, &in_queue) != 0) return {{}, errno};
  const Result<std::size_t> out_queue = HeldByDriver(fd);
  if (!out_queue.ok()) return {{}, out_queue.error};

  CommErrors result;
  // Counters, not flags: any change since the last call means errors (a
  // wrapped counter still differs). No counters (pty): no errors to report.
  if (!counted.no_lines) {
    const serial_icounter_struct& last = port->counters;
    if (now.overrun != last.overrun) result.errors |= CE_OVERRUN;
    if (now.buf_overrun != last.buf_overrun) result.errors |= CE_RXOVER;
    if (now.parity != last.parity) result.errors |= CE_RXPARITY;
    if (now.frame != last.frame) result.errors |= CE_FRAME;
    if (now.brk != last.brk) result.errors |= CE_BREAK;
    port->counters = now;
  }
  result.stat.cbInQue = static_cast<std::uint32_t>(std::max(in_queue, 0));
  result.stat.cbOutQue = static_cast<std::uint32_t>(out_queue.value);
  return {result, 0};
}

PosixComm::PortState* PosixComm::Find(Handle handle) {
  const auto found = ports_.find(handle);
  return found == ports_.end() ? nullptr : &found->second;
}

CommApi& PlatformComm() {
  static PosixComm comm;
  return comm;
}

ErrorCode TimeoutError() { return ETIMEDOUT; }

}  // namespace kalimbor::comm
