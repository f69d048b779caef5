#include "comm/posix/line_settings.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace kalimbor::comm::posix {

namespace {

struct Speed {
  std::uint32_t rate;
  speed_t code;
};

// Every rate termios names on Linux. B0 is left out on purpose: it means
// "hang up", not a speed. Rates between these (14400, 56000, 128000, ...)
// would need BOTHER, which not every driver honours; they are refused.
constexpr std::array kSpeeds = {
    Speed{50, B50},           Speed{75, B75},           Speed{110, B110},         Speed{134, B134},
    Speed{150, B150},         Speed{200, B200},         Speed{300, B300},         Speed{600, B600},
    Speed{1200, B1200},       Speed{1800, B1800},       Speed{2400, B2400},       Speed{4800, B4800},
    Speed{9600, B9600},       Speed{19200, B19200},     Speed{38400, B38400},     Speed{57600, B57600},
    Speed{115200, B115200},   Speed{230400, B230400},   Speed{460800, B460800},   Speed{500000, B500000},
    Speed{576000, B576000},   Speed{921600, B921600},   Speed{1000000, B1000000}, Speed{1152000, B1152000},
    Speed{1500000, B1500000}, Speed{2000000, B2000000}, Speed{2500000, B2500000}, Speed{3000000, B3000000},
    Speed{3500000, B3500000}, Speed{4000000, B4000000},
};

std::optional<speed_t> SpeedCode(std::uint32_t rate) {
  const auto* found = std::find_if(kSpeeds.begin(), kSpeeds.end(), [rate](const Speed& s) { return s.rate == rate; });
  if (found == kSpeeds.end()) return std::nullopt;
  return found->code;
}

// The flags a block may hold, less those Linux has no counterpart for.
bool FlagsSupported(const Dcb& dcb) {
  // A tty has no non-binary (EOF-scanning) mode.
  if (dcb.fBinary != 1) return false;
  for (const std::uint8_t flag :
       {dcb.fParity, dcb.fOutxCtsFlow, dcb.fOutxDsrFlow, dcb.fDsrSensitivity, dcb.fTXContinueOnXoff, dcb.fOutX,
        dcb.fInX, dcb.fErrorChar, dcb.fNull, dcb.fAbortOnError}) {
    if (flag > 1) return false;
  }
  // Linux reports parity errors as NUL bytes (or marks them with PARMRK) but
  // cannot substitute a chosen character, nor drop received NULs.
  if (dcb.fErrorChar != 0 || dcb.fNull != 0) return false;
  // Linux has no DSR flow control and no DSR input gating.
  return dcb.fOutxDsrFlow == 0 && dcb.fDsrSensitivity == 0;
}

std::optional<tcflag_t> DataBits(std::uint8_t byte_size) {
  switch (byte_size) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    case 8:
      return CS8;
    default:
      return std::nullopt;
  }
}

std::optional<tcflag_t> ParityBits(std::uint8_t parity) {
  switch (parity) {
    case kNoParity:
      return 0;
    case kOddParity:
      return PARENB | PARODD;
    case kEvenParity:
      return PARENB;
    // CMSPAR makes the parity bit fixed: 1 with PARODD, 0 without.
    case kMarkParity:
      return PARENB | PARODD | CMSPAR;
    case kSpaceParity:
      return PARENB | CMSPAR;
    default:
      return std::nullopt;
  }
}

// The UART sends 1.5 stop bits for CSTOPB with 5 data bits and 2 for any
// other size, so each of the two exists for one set of sizes only.
std::optional<tcflag_t> StopBits(std::uint8_t stop_bits, std::uint8_t byte_size) {
  switch (stop_bits) {
    case kOneStopBit:
      return 0;
    case kOne5StopBits:
      if (byte_size != 5) return std::nullopt;
      return CSTOPB;
    case kTwoStopBits:
      if (byte_size == 5) return std::nullopt;
      return CSTOPB;
    default:
      return std::nullopt;
  }
}

// Data bits, parity and stop bits as c_cflag bits.
std::optional<tcflag_t> Framing(const Dcb& dcb) {
  const std::optional<tcflag_t> size = DataBits(dcb.ByteSize);
  const std::optional<tcflag_t> parity = ParityBits(dcb.Parity);
  const std::optional<tcflag_t> stop = StopBits(dcb.StopBits, dcb.ByteSize);
  if (!size || !parity || !stop) return std::nullopt;
  return *size | *parity | *stop;
}

struct ModemLinePlan {
  int raise = 0;
  int drop = 0;
  bool rts_handshake = false;
};

// The levels of RTS and DTR the block asks for.
std::optional<ModemLinePlan> ModemLines(const Dcb& dcb) {
  ModemLinePlan plan;
  switch (dcb.fRtsControl) {
    case kRtsControlDisable:
      plan.drop |= TIOCM_RTS;
      break;
    case kRtsControlEnable:
      plan.raise |= TIOCM_RTS;
      break;
    case kRtsControlHandshake:
      // The driver lowers RTS when its buffer fills; it starts high so the
      // device may send (open left it low).
      plan.rts_handshake = true;
      plan.raise |= TIOCM_RTS;
      break;
    default:  // kRtsControlToggle: Linux cannot raise RTS only while sending.
      return std::nullopt;
  }
  switch (dcb.fDtrControl) {
    case kDtrControlDisable:
      plan.drop |= TIOCM_DTR;
      break;
    case kDtrControlEnable:
      plan.raise |= TIOCM_DTR;
      break;
    default:  // kDtrControlHandshake: Linux has no DTR flow control.
      return std::nullopt;
  }
  return plan;
}

struct FlowFlags {
  tcflag_t control = 0;  // c_cflag
  tcflag_t input = 0;    // c_iflag
};

std::optional<FlowFlags> Flow(const Dcb& dcb, bool rts_handshake) {
  // CRTSCTS is one flag for both directions (CTS gates our output, RTS
  // throttles the device), so the two halves must be asked for together.
  if (rts_handshake != (dcb.fOutxCtsFlow != 0)) return std::nullopt;
  FlowFlags flow;
  if (rts_handshake) flow.control |= CRTSCTS;
  if (dcb.fParity != 0) flow.input |= INPCK;
  if (dcb.fOutX != 0) flow.input |= IXON;
  if (dcb.fInX != 0) flow.input |= IXOFF;
  // fTXContinueOnXoff (keep sending after our own XOFF went out) has no
  // termios counterpart: Linux's IXOFF never holds our output, which is the
  // flag set. Accepted as it only matters with fInX. XonLim and XoffLim have
  // no counterpart either: the tty layer throttles at fixed levels.
  return flow;
}

termios RawTermios(const termios& current, tcflag_t framing, const FlowFlags& flow, const Dcb& dcb) {
  // Raw, as cfmakeraw() makes it, plus the input flags a previous user may
  // have left that would still alter or drop bytes (IXANY, INPCK, IGNPAR).
  constexpr tcflag_t kInputCleared =
      IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR;
  constexpr tcflag_t kLocalCleared = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  constexpr tcflag_t kControlCleared = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

  termios tio = current;
  tio.c_iflag &= ~kInputCleared;
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~kLocalCleared;
  tio.c_cflag &= ~kControlCleared;
  // CLOCAL: the line works without carrier detect. HUPCL: the driver drops
  // DTR and RTS when the last holder closes the device.
  tio.c_cflag |= CLOCAL | CREAD | HUPCL | framing | flow.control;
  tio.c_iflag |= flow.input;
  tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  // Reads return at once with what is there.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // fAbortOnError needs no counterpart: Linux never halts transfers on a
  // line error, which is the flag clear, and this program reads nothing.
  return tio;
}

}  // namespace

Result<LinePlan> PlanLine(const Dcb& dcb, const termios& current) {
  const Result<LinePlan> invalid{{}, EINVAL};
  if (dcb.DCBlength != kDcbLength || !FlagsSupported(dcb)) return invalid;
  const std::optional<speed_t> speed = SpeedCode(dcb.BaudRate);
  const std::optional<tcflag_t> framing = Framing(dcb);
  const std::optional<ModemLinePlan> lines = ModemLines(dcb);
  if (!speed || !framing || !lines) return invalid;
  const std::optional<FlowFlags> flow = Flow(dcb, lines->rts_handshake);
  if (!flow) return invalid;

  LinePlan plan{RawTermios(current, *framing, *flow, dcb), lines->raise, lines->drop};
  if (::cfsetospeed(&plan.tio, *speed) != 0 || ::cfsetispeed(&plan.tio, *speed) != 0) return invalid;
  return {plan, 0};
}

bool LineTookEffect(const termios& wanted, const termios& got) {
  constexpr tcflag_t kChecked = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  return ::cfgetospeed(&got) == ::cfgetospeed(&wanted) && ::cfgetispeed(&got) == ::cfgetispeed(&wanted) &&
         (got.c_cflag & kChecked) == (wanted.c_cflag & kChecked);
}

// Start bit, data bits, parity bit, stop bits (1.5 counted as 2).
std::chrono::nanoseconds ByteTime(const termios& tio) {
  const speed_t code = ::cfgetospeed(&tio);
  const auto* found = std::find_if(kSpeeds.begin(), kSpeeds.end(), [code](const Speed& s) { return s.code == code; });
  // B0 or a custom speed: a guess is enough, it only paces the polling.
  const std::uint32_t rate = found == kSpeeds.end() ? 9600 : found->rate;
  std::int64_t bits = 1 + ((tio.c_cflag & CSTOPB) != 0 ? 2 : 1) + ((tio.c_cflag & PARENB) != 0 ? 1 : 0);
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      bits += 5;
      break;
    case CS6:
      bits += 6;
      break;
    case CS7:
      bits += 7;
      break;
    default:
      bits += 8;
      break;
  }
  return std::chrono::nanoseconds(bits * 1'000'000'000 / rate);
}

}  // namespace kalimbor::comm::posix
