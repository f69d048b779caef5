// The serial port component's line settings, as its owner declares them,
// and their translation into the comm layer's line settings and a write's
// deadline. Pure data: no thread, no device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/comm.h"

namespace kalimbor::serial {

enum class TBaudRate {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br256000,
};
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
enum class TSyncMethod { smThreadSync, smWindowSync, smNone };

// The line events the event thread can watch, as a set of bits.
using TComEvents = comm::Events;
inline constexpr TComEvents evRxChar = comm::event::kReceived;
inline constexpr TComEvents evRxFlag = comm::event::kEventChar;
inline constexpr TComEvents evTxEmpty = comm::event::kSentAll;
inline constexpr TComEvents evCTS = comm::event::kCts;
inline constexpr TComEvents evDSR = comm::event::kDsr;
inline constexpr TComEvents evRLSD = comm::event::kDcd;
inline constexpr TComEvents evBreak = comm::event::kBreak;
inline constexpr TComEvents evError = comm::event::kLineError;
inline constexpr TComEvents evRing = comm::event::kRing;
inline constexpr TComEvents evRx80Full = comm::event::kInputAlmostFull;
inline constexpr TComEvents kAllComEvents = comm::event::kAll;

// The line errors the component's OnError reports, as a set of bits.
using TComErrors = std::uint32_t;
inline constexpr TComErrors ceRxOver = 0x1;  // the input queue overflowed
inline constexpr TComErrors ceOverrun = 0x2;
inline constexpr TComErrors ceRxParity = 0x4;
inline constexpr TComErrors ceFrame = 0x8;
inline constexpr TComErrors ceBreak = 0x10;

struct TComParity {
  TParityBits Bits = TParityBits::prNone;
  bool Check = false;
  bool Replace = false;
  char ReplaceChar = 0;

  bool operator==(const TComParity&) const = default;
};

struct TComFlowControl {
  bool OutCTSFlow = false;
  bool OutDSRFlow = false;
  TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
  TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
  bool XonXoffOut = false;
  bool XonXoffIn = false;
  bool DSRSensitivity = false;
  bool TxContinueOnXoff = false;
  char XonChar = 0x11;
  char XoffChar = 0x13;

  bool operator==(const TComFlowControl&) const = default;
};

struct TComBuffer {
  std::uint32_t InputSize = 1024;
  std::uint32_t OutputSize = 1024;

  bool operator==(const TComBuffer&) const = default;
};

// Signed as the owner declares them: -1 stands for "no interval limit".
// Nothing is read, so only the write totals count.
struct TComTimeouts {
  std::int32_t ReadInterval = -1;
  std::int32_t ReadTotalMultiplier = 0;
  std::int32_t ReadTotalConstant = 0;
  std::int32_t WriteTotalMultiplier = 100;
  std::int32_t WriteTotalConstant = 1000;

  bool operator==(const TComTimeouts&) const = default;
};

// Every member starts at the component's default.
struct TComPortSettings {
  TBaudRate BaudRate = TBaudRate::br9600;
  TDataBits DataBits = TDataBits::dbEight;
  TStopBits StopBits = TStopBits::sbOneStopBit;
  TComParity Parity;
  TComFlowControl FlowControl;
  TComBuffer Buffer;
  TComTimeouts Timeouts;
  bool DiscardNull = false;
  char EventChar = 0;
  TComEvents Events = kAllComEvents;
  TSyncMethod SyncMethod = TSyncMethod::smThreadSync;

  bool operator==(const TComPortSettings&) const = default;
};

std::uint32_t BaudRateValue(TBaudRate rate);

// The settings as a line takes them, made anew at each open;
// comm::Error::kInvalid for a setting no line of this platform has: DSR
// flow control or sensitivity, a DTR handshake, a toggling RTS, CTS flow
// without the RTS handshake or the reverse (one flag for both), a
// replacement for bytes with parity errors, and dropping received zero
// bytes. The queue sizes, the XON/XOFF limits
// and TxContinueOnXoff have no effect.
comm::Result<comm::LineSettings> LineSettingsOf(const TComPortSettings& settings);

// When a write of `count` bytes started at `start` runs out of time: the
// write totals, taken as unsigned as the owner's values pass on, with
// WriteTotalMultiplier x count + WriteTotalConstant ms; nullopt for no
// limit (both 0, or a limit beyond the clock's range).
comm::Deadline WriteDeadline(const TComTimeouts& timeouts, std::size_t count, comm::Clock::time_point start);

}  // namespace kalimbor::serial
