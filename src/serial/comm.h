// The comm layer: the one seam between the serial port component and the
// operating system. One operation per serial call the component makes, with
// the names and values of the Windows serial API the component was designed
// against, so the component above stays platform-neutral. CMake picks the
// platform file that defines PlatformComm(); tests substitute a fake.
//
// Contract for every operation:
//  - A failure returns the platform's own error number (errno on POSIX),
//    captured right after the failing system call, before any clean-up.
//  - An operation on a handle that is not open fails with the platform's
//    "bad descriptor" number and touches no device.
//  - Operations may be called from any thread; WriteFile and the event
//    functions may run at the same time on one handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kalimbor::comm {

using Handle = std::int64_t;
inline constexpr Handle kInvalidHandle = -1;

// 0 is success; anything else is the platform's error number.
using ErrorCode = int;

struct [[nodiscard]] Status {
  ErrorCode error = 0;
  [[nodiscard]] bool ok() const { return error == 0; }
};

template <typename T>
struct [[nodiscard]] Result {
  T value{};
  ErrorCode error = 0;
  [[nodiscard]] bool ok() const { return error == 0; }
};

inline constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFU;

// Device control block. Field names and values as the serial API defines
// them; the flag bits are separate members here, FlagWord() packs them.
inline constexpr std::uint32_t kDcbLength = 28;  // the structure's size there

inline constexpr std::uint8_t DTR_CONTROL_DISABLE = 0;
inline constexpr std::uint8_t DTR_CONTROL_ENABLE = 1;
inline constexpr std::uint8_t DTR_CONTROL_HANDSHAKE = 2;
inline constexpr std::uint8_t RTS_CONTROL_DISABLE = 0;
inline constexpr std::uint8_t RTS_CONTROL_ENABLE = 1;
inline constexpr std::uint8_t RTS_CONTROL_HANDSHAKE = 2;
inline constexpr std::uint8_t RTS_CONTROL_TOGGLE = 3;

inline constexpr std::uint8_t NOPARITY = 0;
inline constexpr std::uint8_t ODDPARITY = 1;
inline constexpr std::uint8_t EVENPARITY = 2;
inline constexpr std::uint8_t MARKPARITY = 3;
inline constexpr std::uint8_t SPACEPARITY = 4;

inline constexpr std::uint8_t ONESTOPBIT = 0;
inline constexpr std::uint8_t ONE5STOPBITS = 1;
inline constexpr std::uint8_t TWOSTOPBITS = 2;

struct Dcb {
  std::uint32_t DCBlength = 0;
  std::uint32_t BaudRate = 0;
  std::uint8_t fBinary = 0;
  std::uint8_t fParity = 0;
  std::uint8_t fOutxCtsFlow = 0;
  std::uint8_t fOutxDsrFlow = 0;
  std::uint8_t fDtrControl = 0;  // DTR_CONTROL_*
  std::uint8_t fDsrSensitivity = 0;
  std::uint8_t fTXContinueOnXoff = 0;
  std::uint8_t fOutX = 0;
  std::uint8_t fInX = 0;
  std::uint8_t fErrorChar = 0;
  std::uint8_t fNull = 0;
  std::uint8_t fRtsControl = 0;  // RTS_CONTROL_*
  std::uint8_t fAbortOnError = 0;
  std::uint16_t wReserved = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;    // NOPARITY ...
  std::uint8_t StopBits = 0;  // ONESTOPBIT ...
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  std::uint16_t wReserved1 = 0;

  bool operator==(const Dcb&) const = default;
};

// The flag word as the serial API lays it out: fBinary is bit 0, then each
// flag in declaration order (fDtrControl and fRtsControl take two bits).
std::uint32_t FlagWord(const Dcb& dcb);

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;

  bool operator==(const CommTimeouts&) const = default;
};

// EscapeCommFunction codes.
inline constexpr std::uint32_t SETXOFF = 1;
inline constexpr std::uint32_t SETXON = 2;
inline constexpr std::uint32_t SETRTS = 3;
inline constexpr std::uint32_t CLRRTS = 4;
inline constexpr std::uint32_t SETDTR = 5;
inline constexpr std::uint32_t CLRDTR = 6;
inline constexpr std::uint32_t SETBREAK = 8;
inline constexpr std::uint32_t CLRBREAK = 9;

// PurgeComm flags.
inline constexpr std::uint32_t PURGE_TXABORT = 0x1;
inline constexpr std::uint32_t PURGE_RXABORT = 0x2;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x4;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x8;

// Event mask bits (SetCommMask).
inline constexpr std::uint32_t EV_RXCHAR = 0x1;
inline constexpr std::uint32_t EV_RXFLAG = 0x2;
inline constexpr std::uint32_t EV_TXEMPTY = 0x4;
inline constexpr std::uint32_t EV_CTS = 0x8;
inline constexpr std::uint32_t EV_DSR = 0x10;
inline constexpr std::uint32_t EV_RLSD = 0x20;
inline constexpr std::uint32_t EV_BREAK = 0x40;
inline constexpr std::uint32_t EV_ERR = 0x80;
inline constexpr std::uint32_t EV_RING = 0x100;
inline constexpr std::uint32_t EV_RX80FULL = 0x400;
inline constexpr std::uint32_t kAllEvents =
    EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING | EV_RX80FULL;

// Modem status bits (GetCommModemStatus).
inline constexpr std::uint32_t MS_CTS_ON = 0x10;
inline constexpr std::uint32_t MS_DSR_ON = 0x20;
inline constexpr std::uint32_t MS_RING_ON = 0x40;
inline constexpr std::uint32_t MS_RLSD_ON = 0x80;

// Line error flags (ClearCommError).
inline constexpr std::uint32_t CE_RXOVER = 0x1;
inline constexpr std::uint32_t CE_OVERRUN = 0x2;
inline constexpr std::uint32_t CE_RXPARITY = 0x4;
inline constexpr std::uint32_t CE_FRAME = 0x8;
inline constexpr std::uint32_t CE_BREAK = 0x10;

struct ComStat {
  std::uint32_t cbInQue = 0;   // bytes received and not read
  std::uint32_t cbOutQue = 0;  // bytes the driver still holds for sending
  bool operator==(const ComStat&) const = default;
};

struct CommErrors {
  std::uint32_t errors = 0;  // CE_* flags since the previous call
  ComStat stat;
};

// The stop signal of one event wait. Once set it stays set.
class WaitStop {
 public:
  WaitStop() = default;
  WaitStop(const WaitStop&) = delete;
  WaitStop& operator=(const WaitStop&) = delete;
  virtual ~WaitStop() = default;

  // Any thread. Returns once the thread in WaitCommEvent on this signal has
  // left the wait, or is sure not to start one; never lost, however close
  // to the start of the wait it comes.
  virtual void Set() = 0;
  [[nodiscard]] virtual bool IsSet() const = 0;
};

enum class WaitOutcome { kEvents, kStopped, kFailed };

struct [[nodiscard]] WaitResult {
  WaitOutcome outcome = WaitOutcome::kFailed;
  std::uint32_t events = 0;  // kEvents: the EV_* that happened, never 0
  ErrorCode error = 0;       // kFailed: why
};

// Wakes the user-interface thread through its event loop: Set() from any
// thread makes NativeHandle() readable until Consume() on the waiting side.
class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  virtual ~WakeSignal() = default;

  // Any thread.
  virtual void Set() = 0;
  // The thread whose event loop watches NativeHandle().
  virtual void Consume() = 0;
  // A descriptor the event loop can watch for reading. Any thread.
  [[nodiscard]] virtual int NativeHandle() const = 0;
};

class CommApi {
 public:
  CommApi() = default;
  CommApi(const CommApi&) = delete;
  CommApi& operator=(const CommApi&) = delete;
  virtual ~CommApi() = default;

  // Opens the device path ("\\.\COM1") for reading and writing, exclusively:
  // it fails while another holder has the device open.
  virtual Result<Handle> CreateFile(std::string_view path) = 0;

  // Requested driver queue sizes.
  virtual Status SetupComm(Handle handle, std::uint32_t in_queue, std::uint32_t out_queue) = 0;

  // Applies every field of the block; a value the device cannot honour fails
  // and leaves the line as it was.
  virtual Status SetCommState(Handle handle, const Dcb& dcb) = 0;

  // Kept for the handle; WriteFile honours the write totals.
  virtual Status SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) = 0;

  // SETRTS, CLRRTS, SETDTR, CLRDTR, SETBREAK, CLRBREAK.
  virtual Status EscapeCommFunction(Handle handle, std::uint32_t function) = 0;

  // PURGE_* flags: the *CLEAR flags discard queued bytes, the *ABORT flags
  // end transfers still in progress.
  virtual Status PurgeComm(Handle handle, std::uint32_t flags) = 0;

  // Hands all of `bytes` to the driver as one request and waits until the
  // driver holds none of them, or until the write time-out of the handle
  // (WriteTotalTimeoutMultiplier x n + WriteTotalTimeoutConstant ms; both 0:
  // no limit). value is the number of bytes taken for transmission, also on
  // failure; a write that ran out of time fails with TimeoutError().
  virtual Result<std::size_t> WriteFile(Handle handle, std::span<const std::byte> bytes) = 0;

  // Releases the device. Never fails from the caller's view.
  virtual void CloseHandle(Handle handle) = 0;

  // The EV_* events that the event wait reports; 0 stops reporting. What
  // happened before the call is not reported.
  virtual Status SetCommMask(Handle handle, std::uint32_t mask) = 0;

  // The MS_* input lines that are on.
  virtual Result<std::uint32_t> GetCommModemStatus(Handle handle) = 0;

  // Line errors since the last call (and clears them), and the queue levels.
  virtual Result<CommErrors> ClearCommError(Handle handle) = 0;

  // A stop signal for WaitCommEvent. nullptr when the platform cannot make
  // one (out of resources).
  virtual std::unique_ptr<WaitStop> CreateWaitStop() = 0;

  // Blocks the calling thread, without a time limit, until one of the
  // masked events happens on `handle` (kEvents), `stop` is set (kStopped,
  // which wins when both are pending), or the wait cannot go on (kFailed,
  // EIO after a hang-up). An event that came after SetCommMask or the
  // previous wait is reported, where the driver counts transitions even if
  // its line went back since; a platform may see a change that comes just
  // as the wait begins only with the next one (POSIX: see the backend). One
  // waiter per handle; `stop` must come from this object's CreateWaitStop().
  virtual WaitResult WaitCommEvent(Handle handle, WaitStop& stop) = 0;
};

// The platform's wake-up for the event loop; nullptr (errno says why) when
// none can be made. Not scripted by tests: it carries no serial behaviour.
// Any thread.
std::unique_ptr<WakeSignal> CreateWakeSignal();

// The platform's implementation, defined by the platform file. Lives for the
// whole process.
CommApi& PlatformComm();

// The platform's error number for a write that ran out of time.
ErrorCode TimeoutError();

}  // namespace kalimbor::comm
