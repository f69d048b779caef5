// How the display is driven, whichever way a text comes in (the window, a
// script, a service): the settings its port is opened with and the pauses
// around a write. Constant data: any thread.
#pragma once

#include <chrono>

#include "serial/comport_settings.h"

namespace kalimbor::serial {

// 9600 bit/s, 8 data bits, no parity, one stop bit, no flow control, DTR
// off and RTS off until raised, every line event watched: the component's
// own defaults.
inline constexpr TComPortSettings kDisplaySettings{};

// A display may need a moment after RTS rose before it listens.
inline constexpr std::chrono::milliseconds kPauseBeforeWrite{50};
// After a write the window keeps its status up this long before the next.
inline constexpr std::chrono::milliseconds kPauseAfterWrite{500};

}  // namespace kalimbor::serial
