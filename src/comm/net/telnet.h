// The client side of telnet with the COM-PORT option (RFC 854, 855, 1143,
// 2217), as pure state: bytes from the server go in, the replies it calls
// for and what it said come out. No sockets, so a test or a fuzzer can drive
// it with any stream. Everything the server sends is untrusted: every length
// is checked, a subnegotiation is capped, data is counted and dropped, and
// the replies waiting to go out are bounded. One thread at a time (the
// connection's lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "comm/comm.h"

namespace kalimbor::comm::net {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// COM-PORT commands, client to server; the server answers command + 100.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kSetLineStateMask = 10;
inline constexpr std::uint8_t kSetModemStateMask = 11;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;
inline constexpr std::uint8_t kNotifyLineState = 6;
inline constexpr std::uint8_t kNotifyModemState = 7;

// Modem-state bits: the levels in the high nibble, the deltas in the low.
inline constexpr std::uint8_t kModemCts = 0x10;
inline constexpr std::uint8_t kModemDsr = 0x20;
inline constexpr std::uint8_t kModemRing = 0x40;
inline constexpr std::uint8_t kModemRlsd = 0x80;
inline constexpr std::uint8_t kModemCtsDelta = 0x01;
inline constexpr std::uint8_t kModemDsrDelta = 0x02;
inline constexpr std::uint8_t kModemRingTrailingEdge = 0x04;
inline constexpr std::uint8_t kModemRlsdDelta = 0x08;
inline constexpr std::uint8_t kModemLevels = 0xF0;

// Splits a telnet stream into data, option verbs and subnegotiations. A
// sequence cut anywhere goes on in the next Feed.
class TelnetParser {
 public:
  // Payload bytes kept of one subnegotiation; the rest is counted as cut.
  static constexpr std::size_t kMaxSubnegotiation = 64;

  class Sink {
   public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    virtual ~Sink() = default;
    virtual void OnData(std::size_t count) = 0;
    virtual void OnVerb(std::uint8_t verb, std::uint8_t option) = 0;
    // `cut`: the server sent more than kMaxSubnegotiation bytes.
    virtual void OnSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, bool cut) = 0;
  };

  void Feed(std::span<const std::byte> bytes, Sink& sink);

 private:
  enum class State { kData, kCommand, kVerb, kSbOption, kSbPayload, kSbCommand };
  void EndSubnegotiation(Sink& sink);

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t sb_option_ = 0;
  std::array<std::uint8_t, kMaxSubnegotiation> sb_{};
  std::size_t sb_size_ = 0;
  bool sb_cut_ = false;
};

// What the server last answered to one COM-PORT command.
struct Answer {
  std::uint32_t count = 0;  // answers so far; a waiter compares it
  std::array<std::uint8_t, 4> value{};
  std::size_t size = 0;  // bytes of value the server sent, at most 4 kept
  bool oversized = false;
};

class TelnetClient final : private TelnetParser::Sink {
 public:
  // Replies waiting to go out; a server that does not read gets no more.
  static constexpr std::size_t kMaxReplies = 4096;

  // The requests that open the session, WILL and DO BINARY, WILL COM-PORT,
  // less those the server's own requests have settled already.
  std::string Greeting();

  void Feed(std::span<const std::byte> bytes) { parser_.Feed(bytes, *this); }

  // The replies the server's requests called for, taken once.
  std::string TakeReplies();

  // Whether the server has answered all three greeting requests, and how.
  [[nodiscard]] bool Negotiated() const;
  [[nodiscard]] bool ComPortAccepted() const;
  [[nodiscard]] bool BinaryAccepted() const;

  // A COM-PORT command with `value` (0xFF doubled), framed for the wire.
  static std::string Command(std::uint8_t command, std::span<const std::uint8_t> value);
  // The last answer to `command` (1 .. 12).
  [[nodiscard]] const Answer& AnswerTo(std::uint8_t command) const;

  // The input lines as the server last reported them.
  [[nodiscard]] ModemLines ModemLevels() const;
  // The line events since the last call, taken once.
  Events TakeModemEvents();

  [[nodiscard]] std::size_t DataDropped() const { return data_dropped_; }
  // Telnet commands (verbs and subnegotiations) the server sent so far.
  [[nodiscard]] std::size_t CommandsSeen() const { return commands_seen_; }

 private:
  // kNo: off, and never spoken of; kRefused: off, as the server said.
  enum class Q : std::uint8_t { kNo, kRefused, kYes, kWantYes };
  struct Side {
    Q binary = Q::kNo;
    Q extra = Q::kNo;  // ours: COM-PORT; the server's: SUPPRESS-GO-AHEAD
  };

  void OnData(std::size_t count) override { data_dropped_ += count; }
  void OnVerb(std::uint8_t verb, std::uint8_t option) override;
  void OnSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, bool cut) override;
  void Reply(std::uint8_t verb, std::uint8_t option);
  void NotifyModemState(std::uint8_t state);
  // The state of `option` on one side, or null for one we never take.
  static Q* Slot(Side& side, std::uint8_t option, std::uint8_t extra_option);

  TelnetParser parser_;
  Side ours_;
  Side theirs_;
  std::string replies_;
  std::array<Answer, 13> answers_{};
  std::uint8_t modem_levels_ = 0;  // kModem* level bits
  Events modem_events_ = 0;
  std::size_t data_dropped_ = 0;
  std::size_t commands_seen_ = 0;
};

// Whether the first bytes a raw TCP connection receives are a telnet
// server's opening: option requests (IAC; WILL, WONT, DO or DONT; an option
// telnet servers open with), one after the other, with nothing before them.
// Every telnet server tried sends several at once (ser2net 7,
// python3-serial's example server 4), while a device's bytes may be
// anything, a 0xFF among them: two whole requests decide, and the end of
// the look with one whole request and nothing else decides for telnet too.
// Any other byte where a request's byte belongs decides for a device. Pure
// state; one thread at a time (the connection's lock).
class TelnetOpening {
 public:
  enum class Verdict { kUndecided, kTelnet, kNotTelnet };

  // The bytes that came next. Once decided, nothing more counts.
  Verdict Feed(std::span<const std::byte> bytes);
  // The look is over: no more bytes count.
  Verdict End();
  [[nodiscard]] Verdict verdict() const { return verdict_; }
  // Undecided, with bytes so far that may open telnet: its next ones are
  // on their way.
  [[nodiscard]] bool Begun() const { return verdict_ == Verdict::kUndecided && seen_ != 0; }

 private:
  static constexpr std::size_t kRequest = 3;  // IAC, the verb, the option
  static bool OpeningOption(std::uint8_t option);

  Verdict verdict_ = Verdict::kUndecided;
  std::size_t seen_ = 0;  // the requests' bytes so far
};

// Appends `bytes` to `out` as telnet data: each 0xFF doubled.
void AppendEscaped(std::string& out, std::span<const std::byte> bytes);

}  // namespace kalimbor::comm::net
