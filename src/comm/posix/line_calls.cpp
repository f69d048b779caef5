// The calls on an open line: its settings, its modem lines, its queues.
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>

#include "comm/posix/bounded_write.h"
#include "comm/posix/line_settings.h"
#include "comm/posix/modem_ioctl.h"
#include "comm/posix/port_state.h"
#include "comm/posix/posix_comm.h"

namespace kalimbor::comm::posix {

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

Status PosixComm::EscapeCommFunction(Handle handle, EscapeFunction function) {
  const std::lock_guard lock(mu_);
  const PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  const int fd = port->fd->get();
  const auto result = [](int status) { return Status{status == 0 ? 0 : errno}; };
  switch (function) {
    case EscapeFunction::kSetRts:
      return {ChangeLines(fd, TIOCMBIS, TIOCM_RTS)};
    case EscapeFunction::kClrRts:
      return {ChangeLines(fd, TIOCMBIC, TIOCM_RTS)};
    case EscapeFunction::kSetDtr:
      return {ChangeLines(fd, TIOCMBIS, TIOCM_DTR)};
    case EscapeFunction::kClrDtr:
      return {ChangeLines(fd, TIOCMBIC, TIOCM_DTR)};
    // TIOCSBRK/TIOCCBRK rather than tcsendbreak(): the break lasts until
    // cleared, and nothing here waits.
    case EscapeFunction::kSetBreak:
      return result(::ioctl(fd, TIOCSBRK));
    case EscapeFunction::kClrBreak:
      return result(::ioctl(fd, TIOCCBRK));
    // Our output stops as if the device had sent XOFF, and resumes. The
    // ioctl tcflow() makes, without tcflow()'s process-wide state.
    case EscapeFunction::kSetXoff:
      return result(::ioctl(fd, TCXONC, TCOOFF));
    case EscapeFunction::kSetXon:
      return result(::ioctl(fd, TCXONC, TCOON));
  }
  return {EINVAL};
}

Status PosixComm::PurgeComm(Handle handle, std::uint32_t flags) {
  constexpr std::uint32_t kAllPurges = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;
  const std::lock_guard lock(mu_);
  const PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  if ((flags & ~kAllPurges) != 0) return {EINVAL};
  // The *Abort flags need nothing: this program issues no reads, and its
  // writes run on the thread that also aborts and closes, so no transfer can
  // be in progress when an abort is asked for.
  const bool input = (flags & kPurgeRxClear) != 0;
  const bool output = (flags & kPurgeTxClear) != 0;
  if (!input && !output) return {};
  const int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  if (::tcflush(port->fd->get(), queue) != 0) return {errno};
  return {};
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
  if ((lines & TIOCM_CTS) != 0) status |= kMsCtsOn;
  if ((lines & TIOCM_DSR) != 0) status |= kMsDsrOn;
  if ((lines & TIOCM_RI) != 0) status |= kMsRingOn;
  if ((lines & TIOCM_CD) != 0) status |= kMsRlsdOn;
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
    if (now.overrun != last.overrun) result.errors |= kCeOverrun;
    if (now.buf_overrun != last.buf_overrun) result.errors |= kCeRxOver;
    if (now.parity != last.parity) result.errors |= kCeRxParity;
    if (now.frame != last.frame) result.errors |= kCeFrame;
    if (now.brk != last.brk) result.errors |= kCeBreak;
    port->counters = now;
  }
  result.stat.cbInQue = static_cast<std::uint32_t>(std::max(in_queue, 0));
  result.stat.cbOutQue = static_cast<std::uint32_t>(out_queue.value);
  return {result, 0};
}

}  // namespace kalimbor::comm::posix
