/*
 * Translates a component's port settings into what the comm layer takes, in two independent steps
 * that keep no state. LineSettingsOf first refuses combinations the line cannot carry, then maps
 * each enum through the helpers above it. WriteDeadline works per write, from the time-outs and
 * the byte count alone.
 */
#include "serial/comport_settings.h"

#include <array>
#include <chrono>

#include "comm/errors.h"

namespace kalimbor::serial {

std::uint32_t BaudRateValue(TBaudRate rate) {
  // Indexed by the enumerator's position, so the order must match TBaudRate: br9600 is the
  // seventh, index 6, and gives 9600.
  static constexpr std::array<std::uint32_t, 15> kValues = {
      110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000,
  };
  // A value outside the enum throws std::out_of_range here, while the parity and stop bit mappings
  // fall back to a default.
  return kValues.at(static_cast<std::size_t>(rate));
}

namespace {

comm::Parity ParityOf(TParityBits bits) {
  switch (bits) {
    case TParityBits::prNone:
      return comm::Parity::kNone;
    case TParityBits::prOdd:
      return comm::Parity::kOdd;
    case TParityBits::prEven:
      return comm::Parity::kEven;
    case TParityBits::prMark:
      return comm::Parity::kMark;
    case TParityBits::prSpace:
      return comm::Parity::kSpace;
  }
  return comm::Parity::kNone;
}

comm::StopBits StopBitsOf(TStopBits bits) {
  switch (bits) {
    case TStopBits::sbOneStopBit:
      return comm::StopBits::kOne;
    case TStopBits::sbOne5StopBits:
      return comm::StopBits::kOneAndHalf;
    case TStopBits::sbTwoStopBits:
      return comm::StopBits::kTwo;
  }
  return comm::StopBits::kOne;
}

// The longest write time-out honoured; beyond it (0xFFFFFFFF x n can exceed
// the clock's range) a write waits without a limit.
constexpr std::uint64_t kLongestTimeoutMs = 1'000'000'000'000;  // ~31 years

}  // namespace

comm::Result<comm::LineSettings> LineSettingsOf(const TComPortSettings& settings) {
  const TComFlowControl& flow = settings.FlowControl;
  const bool rts_handshake = flow.ControlRTS == TRTSFlowControl::rtsHandshake;
  // Parity.Replace is refused only together with Check; without Check it passes and has no effect.
  const bool unsupported = flow.OutDSRFlow || flow.DSRSensitivity || flow.ControlDTR == TDTRFlowControl::dtrHandshake ||
                           flow.ControlRTS == TRTSFlowControl::rtsToggle || flow.OutCTSFlow != rts_handshake ||
                           (settings.Parity.Check && settings.Parity.Replace) || settings.DiscardNull;
  if (unsupported) return {{}, comm::CodeOf(comm::Error::kInvalid)};
  // The data bits rely on TDataBits counting up from five: dbEight is 3, giving 8. With the
  // handshake, rts is set as well as rts_cts.
  return {{.baud_rate = BaudRateValue(settings.BaudRate),
           .data_bits = 5 + static_cast<int>(settings.DataBits),
           .parity = ParityOf(settings.Parity.Bits),
           .stop_bits = StopBitsOf(settings.StopBits),
           .check_parity = settings.Parity.Check,
           .rts_cts = rts_handshake,
           .xon_xoff_out = flow.XonXoffOut,
           .xon_xoff_in = flow.XonXoffIn,
           .xon_char = flow.XonChar,
           .xoff_char = flow.XoffChar,
           .dtr = flow.ControlDTR == TDTRFlowControl::dtrEnable,
           .rts = flow.ControlRTS == TRTSFlowControl::rtsEnable || rts_handshake,
           .event_char = settings.EventChar},
          0};
}

comm::Deadline WriteDeadline(const TComTimeouts& timeouts, std::size_t count, comm::Clock::time_point start) {
  // Passed on bit for bit, as the owner's signed values reach the line.
  const std::uint64_t multiplier = static_cast<std::uint32_t>(timeouts.WriteTotalMultiplier);
  // Narrowing to 32 bits before widening turns -1 into 4294967295; widening directly would give a
  // value near 2^64. It also keeps the constant below kLongestTimeoutMs, so the subtraction below
  // cannot wrap.
  const std::uint64_t constant = static_cast<std::uint32_t>(timeouts.WriteTotalConstant);
  if (multiplier == 0 && constant == 0) return std::nullopt;
  // Dividing instead of multiplying avoids overflow in the check itself. With a multiplier of -1
  // and a constant of 1000 the quotient is 232, so 233 bytes or more wait without a limit.
  if (multiplier != 0 && count > (kLongestTimeoutMs - constant) / multiplier) return std::nullopt;
  // With the defaults, 20 bytes get 100 x 20 + 1000 = 3000 ms.
  return start + std::chrono::milliseconds(multiplier * count + constant);
}

}  // namespace kalimbor::serial
