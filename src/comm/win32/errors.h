// The Win32 error numbers the backend gives for what it finds out itself,
// beside those GetLastError() reports. Any thread.
#pragma once

#include <windows.h>

#include "comm/comm.h"

namespace kalimbor::comm::win32 {

// The thread's last Win32 error, read right after the call that failed.
inline ErrorCode LastError() { return static_cast<ErrorCode>(::GetLastError()); }

// A write that ran out of time.
inline constexpr ErrorCode kTimedOut = ERROR_TIMEOUT;
// Settings no UART takes, a stop signal of another line, a mask of unknown
// events, a request too large for one call.
inline constexpr ErrorCode kInvalid = ERROR_INVALID_PARAMETER;
// A name that names no port.
inline constexpr ErrorCode kNoSuchPort = ERROR_FILE_NOT_FOUND;

}  // namespace kalimbor::comm::win32
