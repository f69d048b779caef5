// The serial port component's line settings, as its owner declares them,
// and their translation into the comm layer's device control block and
// time-outs. Pure data: no thread, no device.
#pragma once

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
using TComEvents = std::uint32_t;
inline constexpr TComEvents evRxChar = comm::kEvRxChar;
inline constexpr TComEvents evRxFlag = comm::kEvRxFlag;
inline constexpr TComEvents evTxEmpty = comm::kEvTxEmpty;
inline constexpr TComEvents evCTS = comm::kEvCts;
inline constexpr TComEvents evDSR = comm::kEvDsr;
inline constexpr TComEvents evRLSD = comm::kEvRlsd;
inline constexpr TComEvents evBreak = comm::kEvBreak;
inline constexpr TComEvents evError = comm::kEvErr;
inline constexpr TComEvents evRing = comm::kEvRing;
inline constexpr TComEvents evRx80Full = comm::kEvRx80Full;
inline constexpr TComEvents kAllComEvents = comm::kAllEvents;

struct TComParity {
  TParityBits Bits = TParityBits::prNone;
  bool Check = false;
  bool Replace = false;
  char ReplaceChar = 0;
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
};

struct TComBuffer {
  std::uint32_t InputSize = 1024;
  std::uint32_t OutputSize = 1024;
};

// Signed as the owner declares them: -1 stands for "no interval limit" and
// passes to the device as kMaxDword.
struct TComTimeouts {
  std::int32_t ReadInterval = -1;
  std::int32_t ReadTotalMultiplier = 0;
  std::int32_t ReadTotalConstant = 0;
  std::int32_t WriteTotalMultiplier = 100;
  std::int32_t WriteTotalConstant = 1000;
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
};

std::uint32_t BaudRateValue(TBaudRate rate);

// The block is filled anew from the settings each time; every field the
// settings do not decide is zero.
comm::Dcb BuildDcb(const TComPortSettings& settings);

comm::CommTimeouts BuildTimeouts(const TComTimeouts& timeouts);

}  // namespace kalimbor::serial
