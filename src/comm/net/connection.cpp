#include "comm/net/connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "comm/errors.h"

namespace kalimbor::comm::net {

namespace {

// RFC 2217's values for the settings of the device control block.
constexpr std::uint8_t kControlNoFlow = 1;
constexpr std::uint8_t kControlXonXoff = 2;
constexpr std::uint8_t kControlHardware = 3;
constexpr std::uint8_t kControlDtrOn = 8;
constexpr std::uint8_t kControlDtrOff = 9;
constexpr std::uint8_t kControlRtsOn = 11;
constexpr std::uint8_t kControlRtsOff = 12;
constexpr std::uint8_t kPurgeReceive = 1;
constexpr std::uint8_t kPurgeTransmit = 2;
constexpr std::uint8_t kPurgeBoth = 3;

constexpr std::size_t kReadChunk = 4096;

// Raw TCP: what a server may take, beyond the bytes' own time on its line,
// to pass them on to its device.
constexpr auto kLineMargin = std::chrono::milliseconds(20);

// The baud rate 0 asks an RFC 2217 server for the one in use and changes
// nothing: every server answers it, and only once it has read all that
// came before.
constexpr std::array<std::uint8_t, 4> kBaudRateQuestion{};

// How long `count` bytes take on a line driven with `line`.
Clock::duration LineTime(const LineSettings& line, std::size_t count) {
  const double stop_bits = line.stop_bits == StopBits::kOne ? 1.0 : line.stop_bits == StopBits::kTwo ? 2.0 : 1.5;
  const double bits = 1.0 + line.data_bits + (line.parity == Parity::kNone ? 0.0 : 1.0) + stop_bits;
  const double seconds = static_cast<double>(count) * bits / std::max<std::uint32_t>(line.baud_rate, 1);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::uint8_t ParityCode(Parity parity) {
  switch (parity) {
    case Parity::kNone:
      return 1;
    case Parity::kOdd:
      return 2;
    case Parity::kEven:
      return 3;
    case Parity::kMark:
      return 4;
    case Parity::kSpace:
      return 5;
  }
  return 1;
}

std::uint8_t StopSizeCode(StopBits stop_bits) {
  switch (stop_bits) {
    case StopBits::kOne:
      return 1;
    case StopBits::kTwo:
      return 2;
    case StopBits::kOneAndHalf:
      return 3;
  }
  return 1;
}

// The modem-state bits that report the lines of `mask`.
std::uint8_t ModemStateMask(Events mask) {
  std::uint8_t bits = 0;
  if ((mask & event::kCts) != 0) bits |= kModemCts | kModemCtsDelta;
  if ((mask & event::kDsr) != 0) bits |= kModemDsr | kModemDsrDelta;
  if ((mask & event::kDcd) != 0) bits |= kModemRlsd | kModemRlsdDelta;
  if ((mask & event::kRing) != 0) bits |= kModemRing | kModemRingTrailingEdge;
  return bits;
}

// The open's look on a raw connection: two of the connect's round trips
// for a prompt server's close or first words to come, and its moment to
// react. Where the platform tells no round trip (Wine), the whole of
// Limits::turned_away_open.
Clock::duration OpenLook(const Socket& socket, const Limits& limits) {
  const std::optional<std::chrono::microseconds> round_trip = socket.RoundTrip();
  if (!round_trip) return limits.turned_away_open;
  return std::min<Clock::duration>(limits.turned_away_open, 2 * *round_trip + limits.prompt_reply);
}

ErrorCode Code(Error error) { return CodeOf(error); }

}  // namespace

void NetWaitStop::Set() {
  Connection& connection = *connection_;
  std::unique_lock lock(connection.mu_);
  set_ = true;
  signal_->Set();
  connection.cv_.notify_all();
  // Back only once the waiter has seen it: it checks the flag under this
  // lock before each step, and the signal stays set for its wait.
  connection.cv_.wait(lock, [&] { return connection.waiters_ == 0 || connection.stop_ != this; });
}

Connection::Connection(std::unique_ptr<Socket> socket, NetProtocol protocol, Limits limits)
    : socket_(std::move(socket)),
      protocol_(protocol),
      limits_(limits),
      connected_at_(Clock::now()),
      open_look_(OpenLook(*socket_, limits_)) {}

Status Connection::Open() {
  if (protocol_ == NetProtocol::kRaw) {
    // A prompt turn-away, or telnet's first words, are seen here; later
    // ones before the first write is over.
    Lock lock(mu_);
    const Clock::time_point look_until = connected_at_ + open_look_;
    while (!hung_up_ && Clock::now() < look_until) ReadOnce(lock, look_until, nullptr);
    return {hung_up_ ? GoneError() : 0};
  }

  // Every server tried speaks first. Nothing goes out before it has: under
  // an rfc2217:// name, a raw TCP port's device must never get telnet.
  Lock lock(mu_);
  // Silence is no protocol: a server still ending its last client says
  // nothing until it is ready, whatever it speaks.
  const Status spoke = AwaitLocked(lock, Clock::now() + limits_.greeting,
                                   [this] { return session_.CommandsSeen() != 0 || session_.DataDropped() != 0; });
  if (hung_up_) return {Code(Error::kServerBusy)};
  if (!spoke.ok()) return spoke;
  const Clock::time_point deadline = Clock::now() + limits_.answer;
  // Bytes and no telnet command yet may be a banner before the requests;
  // none in time is a raw TCP port, most likely.
  const Status telnet = AwaitLocked(lock, deadline, [this] { return session_.CommandsSeen() != 0; });
  if (hung_up_) return {Code(Error::kServerBusy)};
  if (!telnet.ok()) return {Means(telnet.error, Error::kTimedOut) ? Code(Error::kNotRfc2217) : telnet.error};
  const std::string greeting = session_.Greeting();
  lock.unlock();
  // A server that closes before the session is up is turning us away.
  const auto turned_away = [this](Status status) {
    const std::lock_guard locked(mu_);
    return Status{hung_up_ ? Code(Error::kServerBusy) : status.error};
  };
  if (const Status sent = Send(greeting, deadline); !sent.ok()) return turned_away(sent);
  lock.lock();
  const Status agreed = AwaitLocked(lock, deadline, [this] { return session_.Negotiated(); });
  if (hung_up_) return {Code(Error::kServerBusy)};
  if (!agreed.ok()) return agreed;
  if (!session_.ComPortAccepted() || !session_.BinaryAccepted()) return {Code(Error::kNotRfc2217)};
  // A server that serves someone else closes before it answers.
  const std::uint32_t before = session_.AnswerTo(kSetBaudRate).count;
  lock.unlock();
  if (const Status sent = Send(TelnetClient::Command(kSetBaudRate, kBaudRateQuestion), deadline); !sent.ok()) {
    return turned_away(sent);
  }
  lock.lock();
  const Status answered = AwaitLocked(lock, deadline, [&] { return session_.AnswerTo(kSetBaudRate).count > before; });
  if (hung_up_) return {Code(Error::kServerBusy)};
  return answered;
}

bool Connection::ReadOnce(Lock& lock, const Deadline& deadline, const StopSignal* stop) {
  reading_ = true;
  lock.unlock();
  const Socket::Waited waited = socket_->WaitReadable(deadline, stop);
  std::array<std::byte, kReadChunk> chunk{};
  Socket::Received received{.again = true};
  // A wait that cannot go on must not spin: the connection ends.
  if (waited.ready == Socket::Ready::kFailed) received = {.error = waited.error};
  if (waited.ready == Socket::Ready::kReadable) {
    received = socket_->Receive(chunk);
    // Our acknowledgement at once, not up to 40 ms later: a server that
    // waits for it before its next small reply (Nagle) would stall.
    if (received.count > 0) socket_->AckAtOnce();
  }
  lock.lock();
  reading_ = false;
  const std::span<const std::byte> bytes(chunk.data(), received.count);
  if (!bytes.empty() && protocol_ == NetProtocol::kRaw) {
    raw_dropped_ += bytes.size();  // the device's bytes, never commands
    LookAtOpening(bytes);
  } else if (!bytes.empty()) {
    session_.Feed(bytes);
    events_ |= session_.TakeModemEvents() & mask_;
    // Whole replies only, and no more than the cap waiting in all.
    if (std::string more = session_.TakeReplies(); replies_.size() + more.size() <= TelnetClient::kMaxReplies) {
      replies_ += more;
    }
    TrySendReplies();
  } else if (!received.again) {
    HangUp();  // the server closed, or the connection broke
  }
  cv_.notify_all();
  return waited.ready == Socket::Ready::kReadable || waited.ready == Socket::Ready::kStopped;
}

void Connection::LookAtOpening(std::span<const std::byte> bytes) {
  if (opening_.verdict() != TelnetOpening::Verdict::kUndecided) return;
  // Telnet's first words come at once: what comes later is the device's.
  if (Clock::now() - connected_at_ >= limits_.turned_away) {
    opening_.End();
  } else {
    opening_.Feed(bytes);
  }
  // Not one more byte to a server that would take it for telnet.
  if (opening_.verdict() == TelnetOpening::Verdict::kTelnet) HangUp();
}

void Connection::LookBeforeFirstWrite(Lock& lock, const Deadline& deadline) {
  if (protocol_ != NetProtocol::kRaw || opening_.verdict() != TelnetOpening::Verdict::kUndecided) return;
  // What came during the caller's pause, unread so far. A server that
  // keeps sending cannot hold the write: a few reads at most.
  for (int reads = 0; reads < 4 && !hung_up_ && !reading_; ++reads) {
    if (!ReadOnce(lock, Clock::now(), nullptr)) break;
  }
  // An opening begun is most likely telnet with more on its way: the frame
  // waits for the verdict rather than go to a server that eats its 0xFF.
  const Clock::time_point over = connected_at_ + limits_.turned_away;
  const Clock::time_point until = deadline ? std::min(over, *deadline) : over;
  while (!hung_up_ && opening_.Begun() && Clock::now() < until) {
    if (!reading_) {
      ReadOnce(lock, until, nullptr);
    } else {
      cv_.wait_until(lock, until);
    }
  }
  if (opening_.Begun() && Clock::now() >= over && opening_.End() == TelnetOpening::Verdict::kTelnet) HangUp();
}

template <typename Done>
Status Connection::AwaitLocked(Lock& lock, const Deadline& deadline, Done done) {
  for (;;) {
    if (done()) return {};
    if (hung_up_) return {Code(Error::kHungUp)};
    if (deadline && Clock::now() >= *deadline) return {Code(Error::kTimedOut)};
    if (!reading_) {
      ReadOnce(lock, deadline, nullptr);
    } else if (deadline) {
      cv_.wait_until(lock, *deadline);
    } else {
      cv_.wait(lock);
    }
  }
}

Status Connection::AwaitSettled(Lock& lock, Clock::time_point settled, const Deadline& deadline) {
  // The kernel gives no wake-up for an empty send queue, so it is looked at
  // again after a short, growing rest; the peer's going wakes it at once.
  auto rest = std::chrono::milliseconds(1);
  for (;;) {
    if (hung_up_) return {GoneError()};
    // Where the platform cannot tell, what was sent counts as gone.
    const Result<std::optional<std::size_t>> unsent = socket_->Unsent();
    if (!unsent.ok()) return {unsent.error};
    const std::size_t queued = unsent.value.value_or(0);
    const Clock::time_point now = Clock::now();
    if (queued == 0 && now >= settled) return {};
    if (deadline && now >= *deadline) return {Code(Error::kTimedOut)};
    Clock::time_point wake = queued == 0 ? settled : std::min(settled, now + rest);
    if (queued != 0 && wake <= now) wake = now + rest;
    if (deadline) wake = std::min(wake, *deadline);
    rest = std::min(rest * 2, std::chrono::milliseconds(20));
    if (!reading_) {
      ReadOnce(lock, wake, nullptr);
    } else {
      cv_.wait_until(lock, wake);
    }
  }
}

ErrorCode Connection::GoneError() const {
  if (protocol_ == NetProtocol::kRaw && opening_.verdict() == TelnetOpening::Verdict::kTelnet) {
    return Code(Error::kSpeaksTelnet);
  }
  const bool turned_away = protocol_ == NetProtocol::kRaw && hung_up_at_ - connected_at_ < limits_.turned_away;
  return Code(turned_away ? Error::kServerBusy : Error::kHungUp);
}

void Connection::TrySendReplies() {
  if (replies_.empty() || hung_up_) return;
  // Never in the middle of another piece of the stream; the next Send
  // takes them along otherwise.
  std::unique_lock writing(write_mu_, std::try_to_lock);
  if (!writing.owns_lock()) return;
  if (const std::optional<std::size_t> sent = socket_->SendSome(replies_)) replies_.erase(0, *sent);
}

void Connection::HangUp() {
  if (!hung_up_) hung_up_at_ = Clock::now();
  hung_up_ = true;
  socket_->Interrupt();  // wakes a wait on it elsewhere
  cv_.notify_all();
}

Status Connection::Send(std::string_view bytes, const Deadline& deadline) {
  const std::lock_guard writing(write_mu_);
  std::string piece;
  {
    const std::lock_guard lock(mu_);
    if (hung_up_) return {Code(Error::kHungUp)};
    piece = std::exchange(replies_, {});
  }
  piece += bytes;
  const Result<std::size_t> sent = socket_->SendAll(piece, deadline);
  if (!sent.ok() && sent.error == Code(Error::kHungUp)) {
    const std::lock_guard lock(mu_);
    HangUp();
  }
  return {sent.error};
}

Status Connection::Ask(std::uint8_t command, std::span<const std::uint8_t> value, Clock::time_point deadline) {
  std::uint32_t before = 0;
  {
    const std::lock_guard lock(mu_);
    before = session_.AnswerTo(command).count;
  }
  if (const Status sent = Send(TelnetClient::Command(command, value), deadline); !sent.ok()) return sent;
  Lock lock(mu_);
  const Answer& answer = session_.AnswerTo(command);
  if (const Status answered = AwaitLocked(lock, deadline, [&] { return answer.count > before; }); !answered.ok()) {
    return answered;
  }
  // An answer with another value is the server's no.
  const bool same =
      !answer.oversized && answer.size == value.size() && std::equal(value.begin(), value.end(), answer.value.begin());
  return {same ? 0 : Code(Error::kInvalid)};
}

Status Connection::Configure(const LineSettings& settings) {
  if (protocol_ == NetProtocol::kRaw) {
    // The server's own settings hold; ours say how long a frame takes.
    const std::lock_guard lock(mu_);
    line_ = settings;
    return {};
  }
  if (settings.data_bits < 5 || settings.data_bits > 8) return {Code(Error::kInvalid)};
  std::uint8_t flow = kControlNoFlow;
  if (settings.rts_cts) {
    flow = kControlHardware;
  } else if (settings.xon_xoff_out || settings.xon_xoff_in) {
    flow = kControlXonXoff;
  }
  const std::uint32_t baud = settings.baud_rate;
  const std::array<std::uint8_t, 4> baud_bytes = {
      static_cast<std::uint8_t>(baud >> 24U), static_cast<std::uint8_t>(baud >> 16U),
      static_cast<std::uint8_t>(baud >> 8U), static_cast<std::uint8_t>(baud)};
  const auto one = [](std::uint8_t value) { return std::array<std::uint8_t, 1>{value}; };
  // Each answer is awaited, and all of them within one limit, so that a
  // server slow to answer each cannot hold the open for long.
  const Clock::time_point deadline = Clock::now() + 2 * limits_.answer;
  if (const Status s = Ask(kSetBaudRate, baud_bytes, deadline); !s.ok()) return s;
  if (const Status s = Ask(kSetDataSize, one(static_cast<std::uint8_t>(settings.data_bits)), deadline); !s.ok()) {
    return s;
  }
  if (const Status s = Ask(kSetParity, one(ParityCode(settings.parity)), deadline); !s.ok()) return s;
  if (const Status s = Ask(kSetStopSize, one(StopSizeCode(settings.stop_bits)), deadline); !s.ok()) return s;
  if (const Status s = Ask(kSetControl, one(flow), deadline); !s.ok()) return s;
  if (const Status s = Ask(kSetControl, one(settings.dtr ? kControlDtrOn : kControlDtrOff), deadline); !s.ok()) {
    return s;
  }
  if (flow != kControlHardware) {
    return Ask(kSetControl, one(settings.rts ? kControlRtsOn : kControlRtsOff), deadline);
  }
  return {};
}

Status Connection::Control(std::uint8_t value) {
  if (protocol_ == NetProtocol::kRaw) {
    const std::lock_guard lock(mu_);
    return {hung_up_ ? Code(Error::kHungUp) : 0};  // no lines to set, like a pseudo-terminal
  }
  return Ask(kSetControl, std::array<std::uint8_t, 1>{value}, Clock::now() + limits_.answer);
}

Status Connection::SetRts(bool on) { return Control(on ? kControlRtsOn : kControlRtsOff); }

Status Connection::SetDtr(bool on) { return Control(on ? kControlDtrOn : kControlDtrOff); }

Status Connection::EndTransfers() {
  // A write here is over when it returns, so none is in progress.
  const std::lock_guard lock(mu_);
  return {hung_up_ ? Code(Error::kHungUp) : 0};
}

Status Connection::Purge(Queues queues) {
  {
    const std::lock_guard lock(mu_);
    if (hung_up_) return {Code(Error::kHungUp)};
  }
  if (protocol_ == NetProtocol::kRaw) return {};
  const std::uint8_t which =
      queues == Queues::kBoth ? kPurgeBoth : (queues == Queues::kInput ? kPurgeReceive : kPurgeTransmit);
  return Ask(kPurgeData, std::array<std::uint8_t, 1>{which}, Clock::now() + limits_.answer);
}

Result<std::size_t> Connection::Write(std::span<const std::byte> bytes, const Deadline& deadline) {
  const bool rfc2217 = protocol_ == NetProtocol::kRfc2217;
  std::string wire;
  if (rfc2217) {
    AppendEscaped(wire, bytes);
  } else {
    wire.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  std::unique_lock writing(write_mu_);
  std::string piece;
  std::uint32_t before = 0;
  {
    Lock lock(mu_);
    LookBeforeFirstWrite(lock, deadline);
    if (hung_up_) return {0, GoneError()};
    piece = std::exchange(replies_, {});
    before = session_.AnswerTo(kSetBaudRate).count;
  }
  const std::size_t replies = piece.size();
  piece += wire;
  // The question rides in the same piece: its answer is the write's end,
  // with no wait for an acknowledgement the server may hold back.
  if (rfc2217) piece += TelnetClient::Command(kSetBaudRate, kBaudRateQuestion);
  const Result<std::size_t> sent = socket_->SendAll(piece, deadline);
  writing.unlock();
  // The bytes taken: those whose whole encoding went out.
  std::size_t taken = 0;
  for (std::size_t at = replies; taken < bytes.size(); ++taken) {
    at += static_cast<std::uint8_t>(bytes[taken]) == kIac && rfc2217 ? 2 : 1;
    if (at > sent.value) break;
  }
  Lock lock(mu_);
  if (!sent.ok()) {
    const bool gone = sent.error == Code(Error::kHungUp);
    if (gone) HangUp();
    return {taken, gone ? GoneError() : sent.error};
  }
  if (rfc2217) {
    const Status answered = AwaitLocked(lock, deadline, [&] { return session_.AnswerTo(kSetBaudRate).count > before; });
    return {taken, answered.error};
  }
  const Clock::time_point now = Clock::now();
  line_free_at_ = std::max(line_free_at_, now) + LineTime(line_, bytes.size());
  const Clock::time_point settled = std::max(connected_at_ + limits_.turned_away, line_free_at_ + kLineMargin);
  Status status = AwaitSettled(lock, settled, deadline);
  if (status.error == Code(Error::kHungUp)) HangUp();
  // The first write is over only once telnet's first words can no longer
  // count: a server that sent them meanwhile got a frame it ate part of.
  if (status.ok() && opening_.verdict() == TelnetOpening::Verdict::kUndecided &&
      opening_.End() == TelnetOpening::Verdict::kTelnet) {
    HangUp();
    status = {Code(Error::kSpeaksTelnet)};
  }
  return {taken, status.error};
}

Status Connection::SetMask(Events mask) {
  {
    const std::lock_guard lock(mu_);
    if (hung_up_) return {Code(Error::kHungUp)};
    mask_ = mask;
    events_ = 0;  // what came before is not reported
  }
  if (protocol_ == NetProtocol::kRaw) return {};
  // Not awaited: servers answer it in different ways (ser2net with the
  // modem state itself), and the notices that follow are what counts.
  const std::array<std::uint8_t, 1> bits{ModemStateMask(mask)};
  return Send(TelnetClient::Command(kSetModemStateMask, bits), Clock::now() + limits_.answer);
}

Result<ModemLines> Connection::ModemStatus() {
  const std::lock_guard lock(mu_);
  if (hung_up_) return {{}, Code(Error::kHungUp)};
  return {protocol_ == NetProtocol::kRaw ? ModemLines{} : session_.ModemLevels()};
}

Result<LineErrors> Connection::Errors() {
  {
    const std::lock_guard lock(mu_);
    if (hung_up_) return {{}, Code(Error::kHungUp)};
  }
  const Result<std::optional<std::size_t>> unsent = socket_->Unsent();
  if (!unsent.ok()) return {{}, unsent.error};
  LineErrors errors;
  errors.output_queued = unsent.value.value_or(0);
  return {errors};  // what the server sends is dropped, so none is waiting
}

Result<std::shared_ptr<WaitStop>> Connection::MakeStop() {
  Result<std::unique_ptr<StopSignal>> signal = StopSignal::Make();
  if (!signal.ok()) return {nullptr, signal.error};
  auto stop = std::make_shared<NetWaitStop>(shared_from_this(), std::move(signal.value));
  const std::lock_guard lock(mu_);
  stop_ = stop.get();
  return {stop};
}

WaitResult Connection::Wait(WaitStop& stop) {
  Lock lock(mu_);
  if (&stop != stop_) return {WaitOutcome::kFailed, 0, Code(Error::kInvalid)};
  auto& own = static_cast<NetWaitStop&>(stop);
  ++waiters_;
  WaitResult result;
  for (;;) {
    if (own.IsSet()) {
      result = {WaitOutcome::kStopped, 0, 0};
      break;
    }
    if (events_ != 0) {
      result = {WaitOutcome::kEvents, std::exchange(events_, 0), 0};
      break;
    }
    if (hung_up_) {
      result = {WaitOutcome::kFailed, 0, Code(Error::kHungUp)};
      break;
    }
    if (!reading_) {
      ReadOnce(lock, std::nullopt, &own.Signal());
    } else {
      cv_.wait(lock);
    }
  }
  --waiters_;
  cv_.notify_all();
  return result;
}

void Connection::Shut() {
  const std::lock_guard lock(mu_);
  HangUp();
}

void Connection::Close() {
  if (protocol_ == NetProtocol::kRaw) {
    Lock lock(mu_);
    if (!hung_up_) {
      // Our end goes after the last byte. A close instead would reset the
      // connection while what the device sent lies unread here, and the
      // server's side would throw away what it has not read yet.
      socket_->EndSending();
      // Then the server's close, or the bound: nothing else is awaited.
      (void)AwaitLocked(lock, Clock::now() + limits_.server_close, [] { return false; });
    }
  }
  Shut();
}

}  // namespace kalimbor::comm::net
