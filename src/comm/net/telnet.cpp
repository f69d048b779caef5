#include "comm/net/telnet.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kalimbor::comm::net {

// The state lives in members, so a command may be split between calls: IAC at the end of one chunk
// and DO with its option at the start of the next still give one OnVerb.
void TelnetParser::Feed(std::span<const std::byte> bytes, Sink& sink) {
  // Runs of data are reported as counts, so a flood costs one call per
  // chunk, not one per byte.
  std::size_t data_run = 0;
  // Runs before each other sink call, so events keep their stream order: two data bytes, a DO,
  // then one data byte arrive as OnData(2), OnVerb, OnData(1).
  const auto flush_data = [&] {
    if (data_run != 0) sink.OnData(data_run);
    data_run = 0;
  };
  for (const std::byte raw : bytes) {
    const auto byte = static_cast<std::uint8_t>(raw);
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kCommand;
        } else {
          ++data_run;
        }
        break;
      case State::kCommand:
        if (byte == kIac) {  // an escaped 0xFF is data
          ++data_run;
          state_ = State::kData;
        } else if (byte >= kWill) {  // WILL, WONT, DO, DONT take an option
          // IAC, the highest byte value, was taken above, so this range holds just the four verbs.
          verb_ = byte;
          state_ = State::kVerb;
        } else if (byte == kSb) {
          state_ = State::kSbOption;
        } else {  // NOP, GA, a stray SE and the rest: nothing for us
          state_ = State::kData;
        }
        break;
      case State::kVerb:
        flush_data();
        sink.OnVerb(verb_, byte);
        state_ = State::kData;
        break;
      case State::kSbOption:
        sb_option_ = byte;
        sb_size_ = 0;
        sb_cut_ = false;
        state_ = State::kSbPayload;
        break;
      case State::kSbPayload:
        if (byte == kIac) {
          state_ = State::kSbCommand;
        } else if (sb_size_ < sb_.size()) {
          sb_[sb_size_++] = byte;
        } else {
          // Bytes past the buffer are dropped but still parsed, so the closing IAC SE is found and
          // the stream stays in step.
          sb_cut_ = true;
        }
        break;
      case State::kSbCommand:
        if (byte == kIac) {
          if (sb_size_ < sb_.size()) {
            sb_[sb_size_++] = byte;
          } else {
            sb_cut_ = true;
          }
          state_ = State::kSbPayload;
        } else {
          // IAC SE ends it; any other command inside is a broken server,
          // so the subnegotiation ends there too and the command is read.
          flush_data();
          EndSubnegotiation(sink);
          if (byte >= kWill) {
            verb_ = byte;
            state_ = State::kVerb;
          } else if (byte == kSb) {
            state_ = State::kSbOption;
          } else {  // SE, or a command with nothing for us
            state_ = State::kData;
          }
        }
        break;
    }
  }
  flush_data();
}

// The span points into sb_, which the next subnegotiation overwrites, so a sink must copy what it
// wants to keep.
void TelnetParser::EndSubnegotiation(Sink& sink) {
  sink.OnSubnegotiation(sb_option_, std::span<const std::uint8_t>(sb_.data(), sb_size_), sb_cut_);
  sb_size_ = 0;
  sb_cut_ = false;
}

std::string TelnetClient::Greeting() {
  // A server that spoke first may have settled an option already, either
  // way: asking again would call for no answer, and none would come.
  std::string out;
  const auto ask = [&out](Q& q, std::uint8_t verb, std::uint8_t option) {
    if (q != Q::kNo) return;
    q = Q::kWantYes;
    out += {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
  };
  ask(ours_.binary, kWill, kOptionBinary);
  ask(theirs_.binary, kDo, kOptionBinary);
  ask(ours_.extra, kWill, kOptionComPort);
  return out;
}

std::string TelnetClient::TakeReplies() { return std::exchange(replies_, {}); }

// True once each request has been answered, even by a refusal; the two Accepted calls tell which
// it was.
bool TelnetClient::Negotiated() const {
  return ours_.binary != Q::kWantYes && theirs_.binary != Q::kWantYes && ours_.extra != Q::kWantYes;
}

bool TelnetClient::ComPortAccepted() const { return ours_.extra == Q::kYes; }

bool TelnetClient::BinaryAccepted() const { return ours_.binary == Q::kYes && theirs_.binary == Q::kYes; }

// Binary is tracked for both directions, while the second option differs by side: COM-PORT for
// ours, suppress-go-ahead for theirs. Null means an option that is not supported.
TelnetClient::Q* TelnetClient::Slot(Side& side, std::uint8_t option, std::uint8_t extra_option) {
  if (option == kOptionBinary) return &side.binary;
  if (option == extra_option) return &side.extra;
  return nullptr;
}

void TelnetClient::Reply(std::uint8_t verb, std::uint8_t option) {
  // A reply is dropped whole when it would pass the limit, so the buffer stays bounded and never
  // ends in half a command.
  if (replies_.size() + 3 > kMaxReplies) return;
  replies_.push_back(static_cast<char>(kIac));
  replies_.push_back(static_cast<char>(verb));
  replies_.push_back(static_cast<char>(option));
}

void TelnetClient::OnVerb(std::uint8_t verb, std::uint8_t option) {
  ++commands_seen_;
  // RFC 1143 without the queue bits: a reply goes out only when a state
  // changes, never to confirm one, so no request can start a loop.
  const bool about_ours = verb == kDo || verb == kDont;
  const bool enable = verb == kDo || verb == kWill;
  Q* const q = about_ours ? Slot(ours_, option, kOptionComPort) : Slot(theirs_, option, kOptionSuppressGoAhead);
  const std::uint8_t agree = about_ours ? (enable ? kWill : kWont) : (enable ? kDo : kDont);
  if (q == nullptr) {
    if (enable) Reply(about_ours ? kWont : kDont, option);  // an option we never take
    return;
  }
  if (enable) {
    if (*q == Q::kNo || *q == Q::kRefused) Reply(agree, option);
    *q = Q::kYes;
  } else {
    if (*q == Q::kYes) Reply(agree, option);
    *q = Q::kRefused;
  }
}

void TelnetClient::OnSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, bool cut) {
  ++commands_seen_;
  if (option != kOptionComPort || payload.empty()) return;
  const std::uint8_t command = payload[0];
  const std::span<const std::uint8_t> value = payload.subspan(1);
  // Must come before the range check below, which would otherwise file this unasked notice as an
  // answer.
  if (command == kServerOffset + kNotifyModemState) {
    if (value.size() == 1 && !cut) NotifyModemState(value[0]);
    return;
  }
  if (command <= kServerOffset || command > kServerOffset + kPurgeData) return;
  // The server answers with the command's number plus the offset, 100 in RFC 2217, so the answer
  // to command 1 arrives as 101 and lands in slot 1.
  Answer& answer = answers_[command - kServerOffset];
  // Rises even when the value repeats, so a new answer can be told from the one before.
  ++answer.count;
  answer.oversized = cut || value.size() > answer.value.size();
  answer.size = std::min(value.size(), answer.value.size());
  std::copy_n(value.begin(), answer.size, answer.value.begin());
}

void TelnetClient::NotifyModemState(std::uint8_t state) {
  // Without the delta bits, the XOR below compares levels with levels.
  const auto levels = static_cast<std::uint8_t>(state & kModemLevels);
  const auto changed = static_cast<std::uint8_t>(levels ^ modem_levels_);
  // A delta bit counts too: the line may have gone and come back between
  // two notices.
  if ((changed & kModemCts) != 0 || (state & kModemCtsDelta) != 0) modem_events_ |= event::kCts;
  if ((changed & kModemDsr) != 0 || (state & kModemDsrDelta) != 0) modem_events_ |= event::kDsr;
  if ((changed & kModemRlsd) != 0 || (state & kModemRlsdDelta) != 0) modem_events_ |= event::kDcd;
  // A changed ring level alone raises no event; only its trailing edge does.
  if ((state & kModemRingTrailingEdge) != 0) modem_events_ |= event::kRing;
  modem_levels_ = levels;
}

ModemLines TelnetClient::ModemLevels() const {
  return {.cts = (modem_levels_ & kModemCts) != 0,
          .dsr = (modem_levels_ & kModemDsr) != 0,
          .ring = (modem_levels_ & kModemRing) != 0,
          .dcd = (modem_levels_ & kModemRlsd) != 0};
}

// Events pile up across notices until taken here, and each is handed out once.
Events TelnetClient::TakeModemEvents() { return std::exchange(modem_events_, 0); }

const Answer& TelnetClient::AnswerTo(std::uint8_t command) const {
  static const Answer kNone;
  return command < answers_.size() ? answers_[command] : kNone;
}

// Only the value is escaped: a single value byte 0xFF gives eight bytes, IAC SB COM-PORT command
// FF FF IAC SE.
std::string TelnetClient::Command(std::uint8_t command, std::span<const std::uint8_t> value) {
  std::string out = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptionComPort),
                     static_cast<char>(command)};
  AppendEscaped(out, std::as_bytes(value));
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

TelnetOpening::Verdict TelnetOpening::Feed(std::span<const std::byte> bytes) {
  for (const std::byte raw : bytes) {
    if (verdict_ != Verdict::kUndecided) break;
    const auto byte = static_cast<std::uint8_t>(raw);
    const std::size_t at = seen_ % kRequest;
    const bool fits = at == 0 ? byte == kIac : at == 1 ? byte >= kWill && byte <= kDont : OpeningOption(byte);
    if (!fits) {
      verdict_ = Verdict::kNotTelnet;
    } else if (++seen_ == 2 * kRequest) {
      verdict_ = Verdict::kTelnet;
    }
  }
  return verdict_;
}

TelnetOpening::Verdict TelnetOpening::End() {
  if (verdict_ == Verdict::kUndecided) verdict_ = seen_ >= kRequest ? Verdict::kTelnet : Verdict::kNotTelnet;
  return verdict_;
}

bool TelnetOpening::OpeningOption(std::uint8_t option) {
  // BINARY, ECHO, SUPPRESS-GO-AHEAD, STATUS, TIMING-MARK, TERMINAL-TYPE,
  // NAWS, TERMINAL-SPEED, LFLOW, LINEMODE, X-DISPLAY-LOCATION, ENVIRON,
  // AUTHENTICATION, ENCRYPT, NEW-ENVIRON, COM-PORT.
  static constexpr std::array<std::uint8_t, 16> kOptions = {0, 1, 3, 5, 6, 24, 31, 32, 33, 34, 35, 36, 37, 38, 39, 44};
  return std::find(kOptions.begin(), kOptions.end(), option) != kOptions.end();
}

// Doubles each 0xFF so that the receiver does not read it as a command: 41 FF 42 becomes 41 FF FF
// 42. Feed undoes the same doubling on input.
void AppendEscaped(std::string& out, std::span<const std::byte> bytes) {
  out.reserve(out.size() + bytes.size() + 2);
  for (const std::byte raw : bytes) {
    out.push_back(static_cast<char>(raw));
    if (static_cast<std::uint8_t>(raw) == kIac) out.push_back(static_cast<char>(kIac));
  }
}

}  // namespace kalimbor::comm::net
