// The line events as the Win32 event mask has them, and the modem lines'
// changes between two readings. Pure functions: any thread.
#pragma once

#include <windows.h>

#include "comm/comm.h"

namespace kalimbor::comm::win32 {

// The EV_* bits for `events`, and back.
DWORD EventMaskOf(Events events);
Events EventsOf(DWORD event_mask);

// The modem lines as GetCommModemStatus reports them (MS_*_ON).
ModemLines ModemLinesOf(DWORD modem_status);

// The line events between two readings of the modem lines, as far as `mask`
// lets them through: a line that reads otherwise has changed.
Events LineChanges(const ModemLines& before, const ModemLines& now, Events mask);

}  // namespace kalimbor::comm::win32
