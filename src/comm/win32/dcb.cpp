#include "comm/win32/dcb.h"

#include <cstdint>
#include <optional>

#include "comm/win32/errors.h"

namespace kalimbor::comm::win32 {

namespace {

BYTE ParityOf(Parity parity) {
  switch (parity) {
    case Parity::kNone:
      return NOPARITY;
    case Parity::kOdd:
      return ODDPARITY;
    case Parity::kEven:
      return EVENPARITY;
    case Parity::kMark:
      return MARKPARITY;
    case Parity::kSpace:
      return SPACEPARITY;
  }
  return NOPARITY;
}

// A UART sends 1.5 stop bits with 5 data bits only and 2 with 6 to 8, as
// on Linux; Windows drivers differ in what they refuse, so the backend
// refuses the same as the tty backend does.
std::optional<BYTE> StopBitsOf(StopBits stop_bits, int data_bits) {
  switch (stop_bits) {
    case StopBits::kOne:
      return ONESTOPBIT;
    case StopBits::kOneAndHalf:
      if (data_bits != 5) return std::nullopt;
      return ONE5STOPBITS;
    case StopBits::kTwo:
      if (data_bits == 5) return std::nullopt;
      return TWOSTOPBITS;
  }
  return std::nullopt;
}

}  // namespace

Result<DCB> DcbFor(const LineSettings& settings, const DCB& current) {
  const Result<DCB> invalid{{}, kInvalid};
  if (settings.baud_rate == 0 || settings.data_bits < 5 || settings.data_bits > 8) return invalid;
  const std::optional<BYTE> stop_bits = StopBitsOf(settings.stop_bits, settings.data_bits);
  if (!stop_bits) return invalid;

  DCB dcb = current;
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = settings.baud_rate;
  dcb.ByteSize = static_cast<BYTE>(settings.data_bits);
  dcb.Parity = ParityOf(settings.parity);
  dcb.StopBits = *stop_bits;
  dcb.fBinary = TRUE;  // Windows knows no other mode
  dcb.fParity = settings.check_parity ? TRUE : FALSE;
  // RTS/CTS is one setting for both halves, as on Linux: CTS holds our
  // output back, and the driver drops RTS to hold the device back.
  dcb.fOutxCtsFlow = settings.rts_cts ? TRUE : FALSE;
  dcb.fRtsControl =
      settings.rts_cts ? RTS_CONTROL_HANDSHAKE : (settings.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
  dcb.fDtrControl = settings.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  // DSR neither holds our output back nor makes the driver drop input.
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = settings.xon_xoff_out ? TRUE : FALSE;
  dcb.fInX = settings.xon_xoff_in ? TRUE : FALSE;
  // Our output goes on after the driver has sent XOFF, as on Linux.
  dcb.fTXContinueOnXoff = TRUE;
  dcb.XonChar = settings.xon_char;
  dcb.XoffChar = settings.xoff_char;
  dcb.EvtChar = settings.event_char;
  // Nothing received is altered or dropped.
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // A line error must not halt every transfer until the errors are read:
  // Linux never halts, and this program reads them only when asked.
  dcb.fAbortOnError = FALSE;
  return {dcb, 0};
}

bool DcbTookEffect(const DCB& wanted, const DCB& got) {
  return got.BaudRate == wanted.BaudRate && got.ByteSize == wanted.ByteSize && got.Parity == wanted.Parity &&
         got.StopBits == wanted.StopBits && got.fOutxCtsFlow == wanted.fOutxCtsFlow &&
         got.fRtsControl == wanted.fRtsControl && got.fOutX == wanted.fOutX && got.fInX == wanted.fInX;
}

// Start bit, data bits, parity bit, stop bits (1.5 counted as 2).
std::chrono::nanoseconds ByteTime(const DCB& dcb) {
  // A rate of 0 (a driver that reports none): a guess is enough, it only
  // paces the waiting.
  const std::int64_t rate = dcb.BaudRate == 0 ? 9600 : dcb.BaudRate;
  const std::int64_t size = dcb.ByteSize >= 5 && dcb.ByteSize <= 8 ? dcb.ByteSize : 8;
  const std::int64_t bits = 1 + size + (dcb.Parity == NOPARITY ? 0 : 1) + (dcb.StopBits == ONESTOPBIT ? 1 : 2);
  return std::chrono::nanoseconds(bits * 1'000'000'000 / rate);
}

}  // namespace kalimbor::comm::win32
