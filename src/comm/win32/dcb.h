// The line settings as a DCB, the Win32 driver's settings block. Touches no
// device: Configure uses it to refuse settings before anything changes, and
// tests check the mapping with it. Any thread.
#pragma once

#include <windows.h>

#include <chrono>

#include "comm/comm.h"

namespace kalimbor::comm::win32 {

// Built on `current` (what the driver has now, whose buffer limits and
// other characters stay): binary, with every setting applied, or
// ERROR_INVALID_PARAMETER for a framing no UART sends or a rate of 0. What
// the driver itself cannot do, SetCommState refuses.
Result<DCB> DcbFor(const LineSettings& settings, const DCB& current);

// Whether what matters of `wanted` took effect in `got`: a driver may keep
// what it cannot do and still succeed (under Wine a pseudo-terminal stays
// at 8 data bits without parity).
bool DcbTookEffect(const DCB& wanted, const DCB& got);

// How long the line needs for one character as `dcb` frames it.
std::chrono::nanoseconds ByteTime(const DCB& dcb);

}  // namespace kalimbor::comm::win32
