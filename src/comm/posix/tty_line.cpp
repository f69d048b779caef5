// The calls on an open tty: its settings, its modem lines, its queues, the
// bounded write and the line watch.
#include "comm/posix/tty_line.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "comm/posix/bounded_write.h"
#include "comm/posix/line_settings.h"
#include "comm/posix/modem_ioctl.h"

namespace kalimbor::comm::posix {

TtyLine::TtyLine(base::UniqueFd fd, std::chrono::nanoseconds byte_time, const serial_icounter_struct& counters)
    : fd_(std::move(fd)), byte_time_(byte_time), counters_(counters) {}

TtyLine::~TtyLine() {
  // The exclusive flag belongs to the tty, not to our descriptor: a pty (and
  // any tty kept alive by another holder) would still refuse non-root users
  // after we are gone. A hung-up device fails this with EIO; nothing to do.
  ::ioctl(fd_.get(), TIOCNXCL);
}

Status TtyLine::Configure(const LineSettings& settings) {
  const std::lock_guard lock(mu_);
  const int fd = fd_.get();
  termios before{};
  if (::tcgetattr(fd, &before) != 0) return {errno};
  const Result<LinePlan> plan = PlanLine(settings, before);
  if (!plan.ok()) return {plan.error};
  if (::tcsetattr(fd, TCSANOW, &plan.value.tio) != 0) return {errno};

  // From here on a failure puts the old settings back: settings are applied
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

  // The event character needs nothing: what arrives is never waited for
  // (see the line watch).
  byte_time_ = ByteTime(after);
  return {};
}

Status TtyLine::SetRts(bool on) { return {ChangeLines(fd_.get(), on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS)}; }

Status TtyLine::SetDtr(bool on) { return {ChangeLines(fd_.get(), on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR)}; }

Status TtyLine::Purge(Queues queues) {
  const int which = queues == Queues::kBoth ? TCIOFLUSH : (queues == Queues::kInput ? TCIFLUSH : TCOFLUSH);
  if (::tcflush(fd_.get(), which) != 0) return {errno};
  return {};
}

Status TtyLine::EndTransfers() {
  // Nothing to end: this program issues no reads, and its writes run on the
  // thread that also ends transfers and closes, so none is in progress.
  return {};
}

Result<std::size_t> TtyLine::Write(std::span<const std::byte> bytes, Deadline deadline) {
  std::chrono::nanoseconds byte_time{};
  {
    const std::lock_guard lock(mu_);
    byte_time = byte_time_;
  }
  if (bytes.empty()) return {0, 0};
  return WriteAll(fd_.get(), bytes, deadline, byte_time);
}

Result<ModemLines> TtyLine::ReadModemLines() {
  int lines = 0;
  const LineCall got = ModemIoctl(fd_.get(), TIOCMGET, &lines);
  if (got.error != 0) return {{}, got.error};
  if (got.no_lines) return {{}, 0};
  return {{.cts = (lines & TIOCM_CTS) != 0,
           .dsr = (lines & TIOCM_DSR) != 0,
           .ring = (lines & TIOCM_RI) != 0,
           .dcd = (lines & TIOCM_CD) != 0},
          0};
}

Result<LineErrors> TtyLine::TakeErrors() {
  const std::lock_guard lock(mu_);
  const int fd = fd_.get();
  serial_icounter_struct now{};
  const LineCall counted = ModemIoctl(fd, TIOCGICOUNT, &now);
  if (counted.error != 0) return {{}, counted.error};
  int in_queue = 0;
  if (::ioctl(fd, TIOCINQ, &in_queue) != 0) return {{}, errno};
  const Result<std::size_t> out_queue = HeldByDriver(fd);
  if (!out_queue.ok()) return {{}, out_queue.error};

  LineErrors errors;
  // Counters, not flags: any change since the last call means errors (a
  // wrapped counter still differs). No counters (pty): no errors to report.
  if (!counted.no_lines) {
    const serial_icounter_struct& last = counters_;
    errors.overrun = now.overrun != last.overrun;
    errors.input_overflow = now.buf_overrun != last.buf_overrun;
    errors.parity = now.parity != last.parity;
    errors.framing = now.frame != last.frame;
    errors.brk = now.brk != last.brk;
    counters_ = now;
  }
  errors.input_queued = static_cast<std::size_t>(std::max(in_queue, 0));
  errors.output_queued = out_queue.value;
  return {errors, 0};
}

Status TtyLine::SetEventMask(Events mask) { return watch_.SetMask(fd_.get(), mask); }

Result<std::shared_ptr<WaitStop>> TtyLine::MakeWaitStop() { return watch_.CreateStop(); }

WaitResult TtyLine::WaitEvents(WaitStop& stop) {
  // The stop wins.
  if (stop.IsSet()) return {WaitOutcome::kStopped, 0, 0};
  return watch_.Wait(fd_.get(), stop);
}

}  // namespace kalimbor::comm::posix
