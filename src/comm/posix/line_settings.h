// The line settings as termios and modem-line levels. Touches no device:
// Configure uses it to refuse settings before anything changes, and tests
// check the mapping with it. Any thread.
#pragma once

#include <termios.h>

#include <chrono>

#include "comm/comm.h"

namespace kalimbor::comm::posix {

struct LinePlan {
  termios tio{};
  int raise = 0;  // TIOCM_* lines to raise after the termios is in
  int drop = 0;   // TIOCM_* lines to drop
};

// Built on `current` (what the device has now): raw, with every setting
// applied, or EINVAL for a value termios cannot honour (a rate it does not
// name, a framing no UART sends).
Result<LinePlan> PlanLine(const LineSettings& settings, const termios& current);

// Linux's tcsetattr succeeds when any part of the request applied; drivers
// silently keep what they cannot do (a pty stays at 8 data bits without
// parity, a USB adapter may lack mark parity). Whether what matters of
// `wanted` took effect in `got`.
bool LineTookEffect(const termios& wanted, const termios& got);

// How long the line needs for one character as `tio` frames it.
std::chrono::nanoseconds ByteTime(const termios& tio);

}  // namespace kalimbor::comm::posix
