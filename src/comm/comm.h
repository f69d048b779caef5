// The comm layer: the one seam between the serial port component and the
// operating system. One operation per serial call the component makes, with
// the shapes and values of the serial API the component was designed
// against, so the component above stays platform-neutral. The names carry a
// prefix (kEvDsr, not EV_DSR), so that a backend may include a system
// header that defines the unprefixed ones as macros. Backends implement
// CommApi; a Router picks one by the port's name; tests substitute a fake.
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
#include <system_error>

namespace kalimbor::comm {

using Handle = std::int64_t;
inline constexpr Handle kInvalidHandle = -1;

// 0 is success; anything else is the platform's error number.
using ErrorCode = int;

// What a call on a device that has hung up (pulled out) fails with.
inline constexpr ErrorCode kHungUp = static_cast<ErrorCode>(std::errc::io_error);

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

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFU;

// Device control block. Field names and values as the serial API defines
// them; the flag bits are separate members here, FlagWord() packs them.
inline constexpr std::uint32_t kDcbLength = 28;  // the structure's size there

inline constexpr std::uint8_t kDtrControlDisable = 0;
inline constexpr std::uint8_t kDtrControlEnable = 1;
inline constexpr std::uint8_t kDtrControlHandshake = 2;
inline constexpr std::uint8_t kRtsControlDisable = 0;
inline constexpr std::uint8_t kRtsControlEnable = 1;
inline constexpr std::uint8_t kRtsControlHandshake = 2;
inline constexpr std::uint8_t kRtsControlToggle = 3;

inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kMarkParity = 3;
inline constexpr std::uint8_t kSpaceParity = 4;

inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kOne5StopBits = 1;
inline constexpr std::uint8_t kTwoStopBits = 2;

struct Dcb {
  std::uint32_t DCBlength = 0;
  std::uint32_t BaudRate = 0;
  std::uint8_t fBinary = 0;
  std::uint8_t fParity = 0;
  std::uint8_t fOutxCtsFlow = 0;
  std::uint8_t fOutxDsrFlow = 0;
  std::uint8_t fDtrControl = 0;  // kDtrControl*
  std::uint8_t fDsrSensitivity = 0;
  std::uint8_t fTXContinueOnXoff = 0;
  std::uint8_t fOutX = 0;
  std::uint8_t fInX = 0;
  std::uint8_t fErrorChar = 0;
  std::uint8_t fNull = 0;
  std::uint8_t fRtsControl = 0;  // kRtsControl*
  std::uint8_t fAbortOnError = 0;
  std::uint16_t wReserved = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;    // kNoParity ...
  std::uint8_t StopBits = 0;  // kOneStopBit ...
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

// EscapeCommFunction codes, with the serial API's values.
enum class EscapeFunction : std::uint32_t {
  kSetXoff = 1,
  kSetXon = 2,
  kSetRts = 3,
  kClrRts = 4,
  kSetDtr = 5,
  kClrDtr = 6,
  kSetBreak = 8,
  kClrBreak = 9,
};

// PurgeComm flags.
inline constexpr std::uint32_t kPurgeTxAbort = 0x1;
inline constexpr std::uint32_t kPurgeRxAbort = 0x2;
inline constexpr std::uint32_t kPurgeTxClear = 0x4;
inline constexpr std::uint32_t kPurgeRxClear = 0x8;

// Event mask bits (SetCommMask).
inline constexpr std::uint32_t kEvRxChar = 0x1;
inline constexpr std::uint32_t kEvRxFlag = 0x2;
inline constexpr std::uint32_t kEvTxEmpty = 0x4;
inline constexpr std::uint32_t kEvCts = 0x8;
inline constexpr std::uint32_t kEvDsr = 0x10;
inline constexpr std::uint32_t kEvRlsd = 0x20;
inline constexpr std::uint32_t kEvBreak = 0x40;
inline constexpr std::uint32_t kEvErr = 0x80;
inline constexpr std::uint32_t kEvRing = 0x100;
inline constexpr std::uint32_t kEvRx80Full = 0x400;
inline constexpr std::uint32_t kAllEvents =
    kEvRxChar | kEvRxFlag | kEvTxEmpty | kEvCts | kEvDsr | kEvRlsd | kEvBreak | kEvErr | kEvRing | kEvRx80Full;

// Modem status bits (GetCommModemStatus).
inline constexpr std::uint32_t kMsCtsOn = 0x10;
inline constexpr std::uint32_t kMsDsrOn = 0x20;
inline constexpr std::uint32_t kMsRingOn = 0x40;
inline constexpr std::uint32_t kMsRlsdOn = 0x80;

// Line error flags (ClearCommError).
inline constexpr std::uint32_t kCeRxOver = 0x1;
inline constexpr std::uint32_t kCeOverrun = 0x2;
inline constexpr std::uint32_t kCeRxParity = 0x4;
inline constexpr std::uint32_t kCeFrame = 0x8;
inline constexpr std::uint32_t kCeBreak = 0x10;

struct ComStat {
  std::uint32_t cbInQue = 0;   // bytes received and not read
  std::uint32_t cbOutQue = 0;  // bytes the driver still holds for sending
  bool operator==(const ComStat&) const = default;
};

struct CommErrors {
  std::uint32_t errors = 0;  // kCe* flags since the previous call
  ComStat stat;
};

// The stop signal of the event waits on one handle, made by that handle's
// backend, which alone knows what reaching a waiter takes. Once set it stays
// set.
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
  // Any thread.
  [[nodiscard]] virtual bool IsSet() const = 0;
};

enum class WaitOutcome { kEvents, kStopped, kFailed };

struct [[nodiscard]] WaitResult {
  WaitOutcome outcome = WaitOutcome::kFailed;
  std::uint32_t events = 0;  // kEvents: the kEv* that happened, never 0
  ErrorCode error = 0;       // kFailed: why
};

class CommApi {
 public:
  CommApi() = default;
  CommApi(const CommApi&) = delete;
  CommApi& operator=(const CommApi&) = delete;
  virtual ~CommApi() = default;

  // Opens the device path ("\\.\COM1") for reading and writing, exclusively:
  // it fails while another holder has the device open.
  virtual Result<Handle> CreateFileA(std::string_view path) = 0;

  // Requested driver queue sizes.
  virtual Status SetupComm(Handle handle, std::uint32_t in_queue, std::uint32_t out_queue) = 0;

  // Applies every field of the block; a value the device cannot honour fails
  // and leaves the line as it was.
  virtual Status SetCommState(Handle handle, const Dcb& dcb) = 0;

  // Kept for the handle; WriteFile honours the write totals.
  virtual Status SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) = 0;

  virtual Status EscapeCommFunction(Handle handle, EscapeFunction function) = 0;

  // kPurge* flags: the *Clear flags discard queued bytes, the *Abort flags
  // end transfers still in progress.
  virtual Status PurgeComm(Handle handle, std::uint32_t flags) = 0;

  // Hands all of `bytes` to the driver as one request and waits until the
  // driver holds none of them, or until the write time-out of the handle
  // (WriteTotalTimeoutMultiplier x n + WriteTotalTimeoutConstant ms; both 0:
  // no limit). value is the number of bytes taken for transmission, also on
  // failure; a write that ran out of time fails with the platform's
  // time-out number (ETIMEDOUT on POSIX).
  virtual Result<std::size_t> WriteFile(Handle handle, std::span<const std::byte> bytes) = 0;

  // Releases the device. Never fails from the caller's view.
  virtual void CloseHandle(Handle handle) = 0;

  // The kEv* events that the event wait reports; 0 stops reporting. What
  // happened before the call is not reported.
  virtual Status SetCommMask(Handle handle, std::uint32_t mask) = 0;

  // The kMs* input lines that are on.
  virtual Result<std::uint32_t> GetCommModemStatus(Handle handle) = 0;

  // Line errors since the last call (and clears them), and the queue levels.
  virtual Result<CommErrors> ClearCommError(Handle handle) = 0;

  // A stop signal for the event waits on `handle`. Fails when the platform
  // cannot make one (out of resources), or the handle is not open.
  virtual Result<std::shared_ptr<WaitStop>> CreateWaitStop(Handle handle) = 0;

  // Blocks the calling thread, without a time limit, until one of the
  // masked events happens on `handle` (kEvents), `stop` is set (kStopped,
  // which wins when both are pending), or the wait cannot go on (kFailed,
  // EIO after a hang-up). An event that came after SetCommMask or the
  // previous wait is reported, where the driver counts transitions even if
  // its line went back since; a platform may see a change that comes just
  // as the wait begins only with the next one (POSIX: see the backend). One
  // waiter per handle; `stop` must be one that CreateWaitStop made for this
  // handle, else the wait fails with the platform's "invalid argument"
  // number.
  virtual WaitResult WaitCommEvent(Handle handle, WaitStop& stop) = 0;
};

}  // namespace kalimbor::comm
