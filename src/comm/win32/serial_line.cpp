// The calls on an open port: its settings, its modem lines, its queues, the
// bounded write and the event wait.
#include "comm/win32/serial_line.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "comm/win32/dcb.h"
#include "comm/win32/errors.h"
#include "comm/win32/line_events.h"
#include "comm/win32/until_sent.h"

namespace kalimbor::comm::win32 {

namespace {

// How long a request may take to end once it is asked to. Windows' own
// driver ends one at once; under Wine a WaitCommEvent notices a new mask at
// its next look at the line, 10 ms later.
constexpr std::chrono::milliseconds kEndLimit(2000);
// The pause before waiting again after a wait that ended with nothing to
// report, so that a driver ending every wait at once cannot make it a spin.
constexpr DWORD kEmptyWaitPause = 10;
// How soon after a change reported the line is looked at once more.
constexpr DWORD kRecheck = 20;

constexpr WaitResult kStopped{WaitOutcome::kStopped, 0, 0};

}  // namespace

SerialLine::SerialLine(base::UniqueHandle port, std::chrono::nanoseconds byte_time)
    : port_(std::move(port)), byte_time_(byte_time) {}

SerialLine::~SerialLine() {
  // The owner has stopped the event wait, and writes are over when they
  // return: only a request that would not end may still be in the driver's
  // hands. Closing the port ends it.
  port_.reset();
  for (std::unique_ptr<Request>& request : stuck_) {
    if (!request->EndsWithin(kEndLimit)) {
      // Still not ended: its memory is left to the driver rather than freed
      // under it.
      [[maybe_unused]] Request* left = request.release();
    }
  }
}

Status SerialLine::Configure(const LineSettings& settings) {
  const std::lock_guard lock(mu_);
  HANDLE port = port_.get();
  DCB before{};
  before.DCBlength = sizeof before;
  if (!::GetCommState(port, &before)) return {LastError()};
  const Result<DCB> wanted = DcbFor(settings, before);
  if (!wanted.ok()) return {wanted.error};

  // From here on a failure puts the old settings back: settings are applied
  // whole or not at all. SetCommState may have applied a part of them
  // before it failed (Wine sets the rate, the framing and the handshake one
  // by one).
  const auto undo = [port, &before](ErrorCode error) {
    DCB old = before;
    ::SetCommState(port, &old);
    return Status{error};
  };
  DCB asked = wanted.value;
  if (!::SetCommState(port, &asked)) return undo(LastError());
  DCB got{};
  got.DCBlength = sizeof got;
  if (!::GetCommState(port, &got)) return undo(LastError());
  if (!DcbTookEffect(wanted.value, got)) return undo(kInvalid);
  byte_time_ = ByteTime(got);
  return {};
}

Status SerialLine::SetRts(bool on) {
  if (!::EscapeCommFunction(port_.get(), on ? SETRTS : CLRRTS)) return {LastError()};
  return {};
}

Status SerialLine::SetDtr(bool on) {
  if (!::EscapeCommFunction(port_.get(), on ? SETDTR : CLRDTR)) return {LastError()};
  return {};
}

Status SerialLine::Purge(Queues queues) {
  DWORD flags = 0;
  if (queues != Queues::kOutput) flags |= PURGE_RXCLEAR;
  if (queues != Queues::kInput) flags |= PURGE_TXCLEAR;
  if (!::PurgeComm(port_.get(), flags)) return {LastError()};
  return {};
}

Status SerialLine::EndTransfers() {
  // Nothing to end: this program issues no reads, and a write is over when
  // it returns. A look at the settings tells whether the port is still
  // there.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port_.get(), &dcb)) return {LastError()};
  return {};
}

Result<Request*> SerialLine::Ready(std::unique_ptr<Request>& slot) {
  if (!slot) {
    Result<std::unique_ptr<Request>> made = Request::Make();
    if (!made.ok()) return {nullptr, made.error};
    slot = std::move(made.value);
  }
  return {slot.get(), 0};
}

bool SerialLine::EndRequest(std::unique_ptr<Request>& slot, DWORD purge) {
  HANDLE port = port_.get();
  // ERROR_NOT_FOUND: it has ended already, or the driver cannot cancel.
  ::CancelIoEx(port, slot->Overlapped());
  if (slot->EndsWithin(kEndLimit)) return true;
  if (purge != 0) {
    ::PurgeComm(port, purge);
    if (slot->EndsWithin(kEndLimit)) return true;
  }
  const std::lock_guard lock(mu_);
  stuck_.push_back(std::move(slot));
  return false;
}

bool SerialLine::EndWait(std::unique_ptr<Request>& slot) {
  // Under Wine CancelIoEx does not reach a WaitCommEvent (it fails with
  // ERROR_NOT_FOUND): a WaitCommEvent of Wine's is a thread of its own that
  // only notices a change of the mask. Any SetCommMask ends a pending wait,
  // on Windows as well, and the mask set again is the one in force.
  Events mask = 0;
  {
    const std::lock_guard lock(mu_);
    mask = mask_;
  }
  ::SetCommMask(port_.get(), EventMaskOf(mask));
  if (slot->EndsWithin(kEndLimit)) return true;
  return EndRequest(slot, 0);
}

Result<std::size_t> SerialLine::HeldByDriver() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(port_.get(), &errors, &status)) return {0, LastError()};
  const std::lock_guard lock(mu_);
  kept_errors_ |= errors;
  return {status.cbOutQue, 0};
}

Result<std::size_t> SerialLine::Abandon(std::size_t taken, ErrorCode error) {
  // What the driver still holds is discarded, so that no stale part of this
  // frame goes out ahead of the next one, and it does not count as taken.
  // Only when it says it holds bytes: under Wine a pseudo-terminal holds
  // none (they sit with the other side, already delivered), and its purge
  // would take back what the other side has been given.
  const Result<std::size_t> held = HeldByDriver();
  const std::size_t unsent = held.ok() ? std::min(held.value, taken) : 0;
  if (unsent > 0) ::PurgeComm(port_.get(), PURGE_TXCLEAR);
  return {taken - unsent, error};
}

Result<std::size_t> SerialLine::Write(std::span<const std::byte> bytes, Deadline deadline) {
  if (bytes.empty()) return {0, 0};
  if (bytes.size() > std::numeric_limits<DWORD>::max()) return {0, kInvalid};
  const std::lock_guard writing(write_mu_);
  const Result<Request*> ready = Ready(write_request_);
  if (!ready.ok()) return {0, ready.error};
  Request& request = *ready.value;
  HANDLE port = port_.get();
  OVERLAPPED* overlapped = request.Start();
  // The driver reads the bytes until the request ends, which may be after
  // we return (a request that would not end): it reads the request's copy.
  const std::span<const std::byte> kept = request.Keep(bytes);
  if (!::WriteFile(port, kept.data(), static_cast<DWORD>(kept.size()), nullptr, overlapped)) {
    const ErrorCode error = LastError();
    if (error != ERROR_IO_PENDING) return {0, error};
    const DWORD waited = ::WaitForSingleObject(request.Event(), MillisecondsUntil(deadline));
    if (waited != WAIT_OBJECT_0) {
      const ErrorCode why = waited == WAIT_TIMEOUT ? kTimedOut : LastError();
      // A write still under way would send the rest of its bytes after we
      // return, ahead of the next frame: it ends first. Where the driver
      // cannot cancel it, discarding the output ends it.
      if (!EndRequest(write_request_, PURGE_TXABORT | PURGE_TXCLEAR)) return {0, why};
      DWORD taken = 0;
      ::GetOverlappedResult(port, overlapped, &taken, FALSE);  // the count, also of a cancelled write
      return Abandon(taken, why);
    }
  }
  DWORD taken = 0;
  if (!::GetOverlappedResult(port, overlapped, &taken, FALSE)) return {taken, LastError()};

  // Until the driver holds none of it. Not FlushFileBuffers: it cannot time
  // out, and hangs for good on a line held by flow control.
  std::chrono::nanoseconds byte_time{};
  {
    const std::lock_guard lock(mu_);
    byte_time = byte_time_;
  }
  const Result<std::size_t> sent = WaitUntilSent([this] { return HeldByDriver(); }, taken, deadline, byte_time);
  // What the driver still holds of a write that ran out of time goes, as
  // Abandon() says.
  if (sent.error == kTimedOut && sent.value < taken) ::PurgeComm(port, PURGE_TXCLEAR);
  return sent;
}

Result<ModemLines> SerialLine::ReadLines() {
  DWORD status = 0;
  if (!::GetCommModemStatus(port_.get(), &status)) return {{}, LastError()};
  return {ModemLinesOf(status), 0};
}

Result<ModemLines> SerialLine::ReadModemLines() {
  const Result<ModemLines> lines = ReadLines();
  if (lines.ok()) {
    const std::lock_guard lock(mu_);
    seen_ = lines.value;
  }
  return lines;
}

Result<LineErrors> SerialLine::TakeErrors() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(port_.get(), &errors, &status)) return {{}, LastError()};
  {
    const std::lock_guard lock(mu_);
    errors |= std::exchange(kept_errors_, 0);
  }
  return {{.input_overflow = (errors & CE_RXOVER) != 0,
           .overrun = (errors & CE_OVERRUN) != 0,
           .parity = (errors & CE_RXPARITY) != 0,
           .framing = (errors & CE_FRAME) != 0,
           .brk = (errors & CE_BREAK) != 0,
           .input_queued = status.cbInQue,
           .output_queued = status.cbOutQue},
          0};
}

Status SerialLine::SetEventMask(Events mask) {
  if ((mask & ~event::kAll) != 0) return {kInvalid};
  const std::lock_guard lock(mu_);
  // The lines before the mask: a change in between is then one the first
  // wait reports, not one that is lost.
  ModemLines lines;
  if (mask != 0) {
    const Result<ModemLines> read = ReadLines();
    if (!read.ok()) return {read.error};
    lines = read.value;
  }
  if (!::SetCommMask(port_.get(), EventMaskOf(mask))) return {LastError()};
  mask_ = mask;
  seen_ = lines;
  recheck_ = true;  // the open step reads the lines next
  return {};
}

Result<std::shared_ptr<WaitStop>> SerialLine::MakeWaitStop() {
  Result<std::shared_ptr<Win32WaitStop>> made = Win32WaitStop::Create(this);
  if (!made.ok()) return {nullptr, made.error};
  return {std::move(made.value), 0};
}

WaitResult SerialLine::WaitEvents(WaitStop& stop) {
  auto* own = dynamic_cast<Win32WaitStop*>(&stop);
  if (own == nullptr || own->Owner() != this) return {WaitOutcome::kFailed, 0, kInvalid};
  if (!own->Enter()) return kStopped;
  const WaitResult result = WaitWith(*own);
  own->Leave();
  return result;
}

Events SerialLine::Report(const ModemLines& now, Events reported, Events mask) {
  const std::lock_guard lock(mu_);
  const Events events = (reported | LineChanges(seen_, now, mask)) & mask;
  if (events != 0) {
    seen_ = now;
    recheck_ = true;
  }
  return events;
}

// Wine's WaitCommEvent compares the lines with its own reading of them as
// it starts, every 10 ms, and Win32 counts no transitions of them. So a
// change after the lines were last seen and before that start would wake
// it only with the next change, and the lamps would go on showing the
// level read before (a change in some hundreds, in storms). Two looks close
// that gap: one once the wait has begun, against the lines as last seen;
// and after each change reported, the wait ends once more after 20 ms for
// another. Only a look that finds nothing new lets the wait go on without
// a limit. What is still missed until the next change, after 20 ms of
// quiet: a change just before Wine's reading, undone in the microseconds
// between its reading and ours, and made again within 10 ms.
WaitResult SerialLine::WaitWith(Win32WaitStop& stop) {
  HANDLE port = port_.get();
  for (;;) {
    Events mask = 0;
    bool recheck = false;
    {
      const std::lock_guard lock(mu_);
      mask = mask_;
      recheck = recheck_;
    }
    if (mask == 0) {
      // Nothing to wait for but the stop (WaitCommEvent refuses an empty
      // mask).
      ::WaitForSingleObject(stop.Event(), INFINITE);
      return kStopped;
    }
    const Result<Request*> ready = Ready(wait_request_);
    if (!ready.ok()) return {WaitOutcome::kFailed, 0, ready.error};
    Request& request = *ready.value;
    OVERLAPPED* overlapped = request.Start();
    DWORD* happened = request.Happened();
    bool pending = false;
    if (!::WaitCommEvent(port, happened, overlapped)) {
      const ErrorCode error = LastError();
      if (error != ERROR_IO_PENDING) return {WaitOutcome::kFailed, 0, error};
      pending = true;
    }

    // The look once the wait has begun: a change after it is the wait's to
    // see.
    const Result<ModemLines> now = ReadLines();
    if (!now.ok()) {
      if (pending) EndWait(wait_request_);
      return {WaitOutcome::kFailed, 0, now.error};
    }
    ModemLines seen;
    {
      const std::lock_guard lock(mu_);
      seen = seen_;
    }
    bool ended_here = false;  // the wait was ended by us, not by the driver
    if (pending && LineChanges(seen, now.value, mask) != 0) {
      if (!EndWait(wait_request_)) return {WaitOutcome::kFailed, 0, kTimedOut};
      pending = false;
      ended_here = true;
    }

    bool quiet = false;  // the wait ran its 20 ms and ended with nothing
    if (pending) {
      const std::array<HANDLE, 2> ends{stop.Event(), request.Event()};
      const DWORD woken =
          ::WaitForMultipleObjects(static_cast<DWORD>(ends.size()), ends.data(), FALSE, recheck ? kRecheck : INFINITE);
      if (woken == WAIT_OBJECT_0) {
        EndWait(wait_request_);
        return kStopped;
      }
      if (woken == WAIT_TIMEOUT) {
        if (!EndWait(wait_request_)) return {WaitOutcome::kFailed, 0, kTimedOut};
        quiet = true;
        ended_here = true;
      } else if (woken != WAIT_OBJECT_0 + 1) {
        const ErrorCode error = LastError();
        EndWait(wait_request_);
        return {WaitOutcome::kFailed, 0, error};
      }
    }
    // A wait we ended reports nothing, or what came just before its end.
    DWORD ended = 0;
    if (!::GetOverlappedResult(port, overlapped, &ended, FALSE)) {
      const ErrorCode error = LastError();
      // ERROR_IO_INCOMPLETE with the event set: Wine's WaitCommEvent, a
      // thread of its own, may end before its caller has marked the request
      // pending (under load), and the mark then stays. What it reports is in
      // place all the same.
      if (!ended_here && error != ERROR_IO_INCOMPLETE) return {WaitOutcome::kFailed, 0, error};
    }
    if (stop.IsSet()) return kStopped;  // the stop wins when both are there

    // The lines as this report leaves them are what was last seen. A line
    // that changed and went back is still reported where the driver saw it.
    const Result<ModemLines> after = ReadLines();
    if (!after.ok()) return {WaitOutcome::kFailed, 0, after.error};
    if (const Events events = Report(after.value, EventsOf(*happened), mask); events != 0) {
      return {WaitOutcome::kEvents, events, 0};
    }
    if (quiet) {
      const std::lock_guard lock(mu_);
      recheck_ = false;  // quiet for that long: the next wait has no limit
      continue;
    }
    // Nothing asked for: the mask was set under the wait. Again, after a
    // pause that the stop cuts short.
    if (::WaitForSingleObject(stop.Event(), kEmptyWaitPause) == WAIT_OBJECT_0) return kStopped;
  }
}

}  // namespace kalimbor::comm::win32
