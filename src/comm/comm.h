// The comm layer: the one seam between the serial port component and the
// operating system, in the program's own terms. A Comm opens a port by its
// name and hands back a Line, which owns the open device until it is
// destroyed. Backends implement both; a Router picks the backend by the
// port's name; tests substitute a fake.
//
// Contract for every call:
//  - A failure returns the platform's own error number (errno on Linux),
//    captured right after the failing system call, before any clean-up.
//    Above the seam it is read by its meaning (comm/errors.h), and shown.
//  - A Line's calls may come from any thread; Write and the event calls may
//    run at the same time on one line. The Line must outlive every call
//    under way on it: its owner stops the event wait before destroying it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kalimbor::comm {

// 0 is success; anything else is the platform's error number, which
// comm/errors.h tells the meaning of.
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

using Clock = std::chrono::steady_clock;
// When a wait gives up; nullopt: it waits as long as it takes.
using Deadline = std::optional<Clock::time_point>;

enum class Parity { kNone, kOdd, kEven, kMark, kSpace };
// One and a half stop bits exist with 5 data bits only, two with 6 to 8: a
// UART sends the one for the other.
enum class StopBits { kOne, kOneAndHalf, kTwo };

// How the line is driven, as one value: applied whole by Configure.
struct LineSettings {
  std::uint32_t baud_rate = 9600;
  int data_bits = 8;  // 5 to 8
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  bool check_parity = false;  // received bytes are tested for parity
  // RTS/CTS handshake, both halves: CTS holds our output back, and the
  // driver drops RTS to hold the device back (RTS starts raised).
  bool rts_cts = false;
  bool xon_xoff_out = false;  // our output stops at the device's XOFF
  bool xon_xoff_in = false;   // XOFF and XON hold the device back
  char xon_char = 0x11;
  char xoff_char = 0x13;
  // The levels once configured; RTS is the handshake's with rts_cts.
  bool dtr = false;
  bool rts = false;
  char event_char = 0;  // what event::kEventChar reports

  bool operator==(const LineSettings&) const = default;
};

// Line events, as a set of bits.
using Events = std::uint32_t;
namespace event {
inline constexpr Events kReceived = 1U << 0;   // bytes arrived
inline constexpr Events kEventChar = 1U << 1;  // the event character arrived
inline constexpr Events kSentAll = 1U << 2;    // the output queue ran empty
inline constexpr Events kCts = 1U << 3;        // the input lines changed
inline constexpr Events kDsr = 1U << 4;
inline constexpr Events kDcd = 1U << 5;
inline constexpr Events kBreak = 1U << 6;             // a break arrived
inline constexpr Events kLineError = 1U << 7;         // a framing, parity or overrun error
inline constexpr Events kRing = 1U << 8;              // RI rose
inline constexpr Events kInputAlmostFull = 1U << 10;  // the input queue is 80 % full
inline constexpr Events kAll =
    kReceived | kEventChar | kSentAll | kCts | kDsr | kDcd | kBreak | kLineError | kRing | kInputAlmostFull;
}  // namespace event

// The modem input lines' levels.
struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool dcd = false;
  bool operator==(const ModemLines&) const = default;
};

// The line's errors since the last reading, and its queues.
struct LineErrors {
  bool input_overflow = false;  // the driver's input queue overflowed
  bool overrun = false;         // the UART lost a byte
  bool parity = false;
  bool framing = false;
  bool brk = false;
  std::size_t input_queued = 0;   // bytes received and not read
  std::size_t output_queued = 0;  // bytes the driver still holds for sending
  bool operator==(const LineErrors&) const = default;
};

enum class Queues { kInput, kOutput, kBoth };

// Where a port is, for what its failures say.
enum class PortPlace { kBuiltIn, kNetwork, kOther };

// What a port is, as the backend that opens it tells from its name alone:
// the layers above ask it rather than read the name.
struct PortFacts {
  PortPlace place = PortPlace::kOther;
  // How a port on the network is reached, by the protocol's own name
  // ("RFC 2217", "TCP"), for a list to say; empty for a local port and for
  // a name written wrongly.
  std::string protocol;
  // Its open may take seconds (a server to reach and hear): it is run on a
  // worker while the caller's loop goes on.
  bool open_may_block = false;
  // The device file the name opens ("COM1": /dev/ttyS0), which the
  // platform's watch on its devices sees come and go; empty when it has
  // none (a server on the network, a name that opens nothing).
  std::string device_file;
  bool operator==(const PortFacts&) const = default;
};

// A process that has a port open, for what a failed open says.
struct Holder {
  int pid = 0;
  std::string program;  // its command's name, printable on one line
  bool operator==(const Holder&) const = default;
};

// The stop signal of the event waits on one line, made by that line, which
// alone knows what reaching a waiter takes. Once set it stays set.
class WaitStop {
 public:
  WaitStop() = default;
  WaitStop(const WaitStop&) = delete;
  WaitStop& operator=(const WaitStop&) = delete;
  virtual ~WaitStop() = default;

  // Any thread. Returns once the thread in WaitEvents on this signal has
  // left the wait, or is sure not to start one; never lost, however close
  // to the start of the wait it comes.
  virtual void Set() = 0;
  // Any thread.
  [[nodiscard]] virtual bool IsSet() const = 0;
};

enum class WaitOutcome { kEvents, kStopped, kFailed };

struct [[nodiscard]] WaitResult {
  WaitOutcome outcome = WaitOutcome::kFailed;
  Events events = 0;    // kEvents: what happened, never 0
  ErrorCode error = 0;  // kFailed: why
};

// An open serial line. Destroying it releases the device.
class Line {
 public:
  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  virtual ~Line() = default;

  // Applies every setting; what the device cannot honour fails
  // (Error::kInvalid) and
  // leaves the line as it was.
  virtual Status Configure(const LineSettings& settings) = 0;

  virtual Status SetRts(bool on) = 0;
  virtual Status SetDtr(bool on) = 0;

  // Discards what is queued in the direction asked for.
  virtual Status Purge(Queues queues) = 0;
  // Ends the transfers in progress in both directions, discarding nothing
  // queued. A line whose writes are over when they return has none; it
  // then only tells a line that is gone (Error::kHungUp).
  virtual Status EndTransfers() = 0;

  // Hands all of `bytes` to the driver as one request and waits until the
  // driver holds none of them, or until `deadline`. value is the number of
  // bytes taken for transmission, also on failure; a write that ran out of
  // time fails with Error::kTimedOut, and what the driver still holds of it is
  // discarded.
  virtual Result<std::size_t> Write(std::span<const std::byte> bytes, Deadline deadline) = 0;

  virtual Result<ModemLines> ReadModemLines() = 0;
  // The errors since the last call (and clears them), and the queue levels.
  virtual Result<LineErrors> TakeErrors() = 0;

  // The events the event wait reports; 0 stops reporting. What happened
  // before the call is not reported.
  virtual Status SetEventMask(Events mask) = 0;
  // A stop signal for the event waits. Fails when the platform cannot make
  // one (out of resources).
  virtual Result<std::shared_ptr<WaitStop>> MakeWaitStop() = 0;
  // Blocks the calling thread, without a time limit, until one of the
  // masked events happens (kEvents), `stop` is set (kStopped, which wins
  // when both are pending), or the wait cannot go on (kFailed, kHungUp
  // after a hang-up). An event that came after SetEventMask or the previous wait is
  // reported, where the driver counts transitions even if its line went
  // back since. One waiter at a time; `stop` must be one that MakeWaitStop
  // made, else the wait fails with Error::kInvalid.
  virtual WaitResult WaitEvents(WaitStop& stop) = 0;
};

// Opens ports by their names. Any thread.
class Comm {
 public:
  Comm() = default;
  Comm(const Comm&) = delete;
  Comm& operator=(const Comm&) = delete;
  virtual ~Comm() = default;

  // Opens the port named `name` for reading and writing, exclusively: it
  // fails while another holder has it open (Error::kHeld). A name that
  // names no port fails with Error::kNoSuchPort.
  virtual Result<std::unique_ptr<Line>> Open(std::string_view name) = 0;

  // What the port named `name` is (a look at the name only).
  [[nodiscard]] virtual PortFacts FactsOf(std::string_view name) const = 0;

  // The device the port named `name` opens when it is there now (a look,
  // not an open), links resolved: two names open the same device when
  // these agree. Empty when nothing is there. A port that cannot be looked
  // at without opening it (a server's) is there when its name is well
  // formed, and is its name.
  [[nodiscard]] virtual std::string PresentDevice(std::string_view name) const = 0;

  // Who has the port named `name` open now, as far as the caller may look
  // (after an open failed on a held port); nullopt when no holder can be
  // seen. A backend that cannot look, such as a server's, sees none.
  [[nodiscard]] virtual std::optional<Holder> HolderOf(std::string_view /*name*/) const { return std::nullopt; }
};

}  // namespace kalimbor::comm
