/*
 * Packs a Dcb's separate flag fields into one 32-bit word, each at its fixed position.
 */
#include "comm/comm.h"

namespace kalimbor::comm {

std::uint32_t FlagWord(const Dcb& dcb) {
  const auto bit = [](std::uint32_t value, int shift) { return value << shift; };
  // Each mask keeps a field out of its neighbours' bits: fBinary 1 and fRtsControl 2 alone give
  // 0x2001.
  return bit(dcb.fBinary & 1U, 0) | bit(dcb.fParity & 1U, 1) | bit(dcb.fOutxCtsFlow & 1U, 2) |
         bit(dcb.fOutxDsrFlow & 1U, 3) | bit(dcb.fDtrControl & 3U, 4) | bit(dcb.fDsrSensitivity & 1U, 6) |
         bit(dcb.fTXContinueOnXoff & 1U, 7) | bit(dcb.fOutX & 1U, 8) | bit(dcb.fInX & 1U, 9) |
         bit(dcb.fErrorChar & 1U, 10) | bit(dcb.fNull & 1U, 11) | bit(dcb.fRtsControl & 3U, 12) |
         bit(dcb.fAbortOnError & 1U, 14);
}

}  // namespace kalimbor::comm
