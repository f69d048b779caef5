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

std::optional<tcflag_t> DataBits(int data_bits) {
  switch (data_bits) {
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

tcflag_t ParityBits(Parity parity) {
  switch (parity) {
    case Parity::kNone:
      return 0;
    case Parity::kOdd:
      return PARENB | PARODD;
    case Parity::kEven:
      return PARENB;
    // CMSPAR makes the parity bit fixed: 1 with PARODD, 0 without.
    case Parity::kMark:
      return PARENB | PARODD | CMSPAR;
    case Parity::kSpace:
      return PARENB | CMSPAR;
  }
  return 0;
}

// The UART sends 1.5 stop bits for CSTOPB with 5 data bits and 2 for any
// other size, so each of the two exists for one set of sizes only.
std::optional<tcflag_t> StopBitsOf(StopBits stop_bits, int data_bits) {
  switch (stop_bits) {
    case StopBits::kOne:
      return 0;
    case StopBits::kOneAndHalf:
      if (data_bits != 5) return std::nullopt;
      return CSTOPB;
    case StopBits::kTwo:
      if (data_bits == 5) return std::nullopt;
      return CSTOPB;
  }
  return std::nullopt;
}

// Data bits, parity and stop bits as c_cflag bits.
std::optional<tcflag_t> Framing(const LineSettings& settings) {
  const std::optional<tcflag_t> size = DataBits(settings.data_bits);
  const std::optional<tcflag_t> stop = StopBitsOf(settings.stop_bits, settings.data_bits);
  if (!size || !stop) return std::nullopt;
  return *size | ParityBits(settings.parity) | *stop;
}

termios RawTermios(const termios& current, tcflag_t framing, const LineSettings& settings) {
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
  // DTR and RTS when the last holder closes the device. CRTSCTS is one flag
  // for both halves of the handshake.
  tio.c_cflag |= CLOCAL | CREAD | HUPCL | framing | (settings.rts_cts ? CRTSCTS : 0);
  if (settings.check_parity) tio.c_iflag |= INPCK;
  if (settings.xon_xoff_out) tio.c_iflag |= IXON;
  if (settings.xon_xoff_in) tio.c_iflag |= IXOFF;
  tio.c_cc[VSTART] = static_cast<cc_t>(settings.xon_char);
  tio.c_cc[VSTOP] = static_cast<cc_t>(settings.xoff_char);
  // Reads return at once with what is there.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // Linux never halts transfers on a line error, and this program reads
  // nothing, so there is no error mode to choose.
  return tio;
}

}  // namespace

Result<LinePlan> PlanLine(const LineSettings& settings, const termios& current) {
  const Result<LinePlan> invalid{{}, EINVAL};
  const std::optional<speed_t> speed = SpeedCode(settings.baud_rate);
  const std::optional<tcflag_t> framing = Framing(settings);
  if (!speed || !framing) return invalid;

  LinePlan plan{RawTermios(current, *framing, settings), 0, 0};
  // With the handshake the driver lowers RTS when its buffer fills; it
  // starts high so the device may send (the open left it low).
  (settings.rts || settings.rts_cts ? plan.raise : plan.drop) |= TIOCM_RTS;
  (settings.dtr ? plan.raise : plan.drop) |= TIOCM_DTR;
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
