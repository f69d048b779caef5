#include "serial/comport_settings.h"

#include <array>

namespace kalimbor::serial {

std::uint32_t BaudRateValue(TBaudRate rate) {
  static constexpr std::array<std::uint32_t, 15> kValues = {
      110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000,
  };
  return kValues.at(static_cast<std::size_t>(rate));
}

namespace {

std::uint8_t Flag(bool on) { return on ? 1 : 0; }

std::uint8_t DtrControl(TDTRFlowControl control) {
  switch (control) {
    case TDTRFlowControl::dtrDisable:
      return comm::kDtrControlDisable;
    case TDTRFlowControl::dtrEnable:
      return comm::kDtrControlEnable;
    case TDTRFlowControl::dtrHandshake:
      return comm::kDtrControlHandshake;
  }
  return comm::kDtrControlDisable;
}

std::uint8_t RtsControl(TRTSFlowControl control) {
  switch (control) {
    case TRTSFlowControl::rtsDisable:
      return comm::kRtsControlDisable;
    case TRTSFlowControl::rtsEnable:
      return comm::kRtsControlEnable;
    case TRTSFlowControl::rtsHandshake:
      return comm::kRtsControlHandshake;
    case TRTSFlowControl::rtsToggle:
      return comm::kRtsControlToggle;
  }
  return comm::kRtsControlDisable;
}

std::uint8_t ParityValue(TParityBits bits) {
  switch (bits) {
    case TParityBits::prNone:
      return comm::kNoParity;
    case TParityBits::prOdd:
      return comm::kOddParity;
    case TParityBits::prEven:
      return comm::kEvenParity;
    case TParityBits::prMark:
      return comm::kMarkParity;
    case TParityBits::prSpace:
      return comm::kSpaceParity;
  }
  return comm::kNoParity;
}

std::uint8_t StopBitsValue(TStopBits bits) {
  switch (bits) {
    case TStopBits::sbOneStopBit:
      return comm::kOneStopBit;
    case TStopBits::sbOne5StopBits:
      return comm::kOne5StopBits;
    case TStopBits::sbTwoStopBits:
      return comm::kTwoStopBits;
  }
  return comm::kOneStopBit;
}

std::uint8_t ByteSize(TDataBits bits) { return static_cast<std::uint8_t>(5 + static_cast<int>(bits)); }

}  // namespace

comm::Dcb BuildDcb(const TComPortSettings& settings) {
  const TComFlowControl& flow = settings.FlowControl;
  comm::Dcb dcb;
  dcb.DCBlength = comm::kDcbLength;
  dcb.BaudRate = BaudRateValue(settings.BaudRate);
  dcb.fBinary = 1;
  dcb.fParity = Flag(settings.Parity.Check);
  dcb.fOutxCtsFlow = Flag(flow.OutCTSFlow);
  dcb.fOutxDsrFlow = Flag(flow.OutDSRFlow);
  dcb.fDtrControl = DtrControl(flow.ControlDTR);
  dcb.fDsrSensitivity = Flag(flow.DSRSensitivity);
  dcb.fTXContinueOnXoff = Flag(flow.TxContinueOnXoff);
  dcb.fOutX = Flag(flow.XonXoffOut);
  dcb.fInX = Flag(flow.XonXoffIn);
  const bool replace = settings.Parity.Check && settings.Parity.Replace;
  dcb.fErrorChar = Flag(replace);
  dcb.fNull = Flag(settings.DiscardNull);
  dcb.fRtsControl = RtsControl(flow.ControlRTS);
  dcb.fAbortOnError = 0;
  dcb.XonLim = static_cast<std::uint16_t>(settings.Buffer.InputSize / 4);
  dcb.XoffLim = dcb.XonLim;
  dcb.ByteSize = ByteSize(settings.DataBits);
  dcb.Parity = ParityValue(settings.Parity.Bits);
  dcb.StopBits = StopBitsValue(settings.StopBits);
  dcb.XonChar = flow.XonChar;
  dcb.XoffChar = flow.XoffChar;
  dcb.ErrorChar = replace ? settings.Parity.ReplaceChar : char{0};
  dcb.EvtChar = settings.EventChar;
  return dcb;
}

comm::CommTimeouts BuildTimeouts(const TComTimeouts& timeouts) {
  // Passed on bit for bit, so -1 becomes kMaxDword.
  const auto dword = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };
  return {
      .ReadIntervalTimeout = dword(timeouts.ReadInterval),
      .ReadTotalTimeoutMultiplier = dword(timeouts.ReadTotalMultiplier),
      .ReadTotalTimeoutConstant = dword(timeouts.ReadTotalConstant),
      .WriteTotalTimeoutMultiplier = dword(timeouts.WriteTotalMultiplier),
      .WriteTotalTimeoutConstant = dword(timeouts.WriteTotalConstant),
  };
}

}  // namespace kalimbor::serial
