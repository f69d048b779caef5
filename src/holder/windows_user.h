// Who runs this process, and who runs a pipe's other end, on Windows: the
// user's SID, so that a holder and its senders each see that the other is
// the same user. Any thread.
#pragma once

#include <windows.h>

#include <string>

namespace kalimbor::holder::windows_user {

// This process's user as an SID string ("S-1-5-21-..."); empty when the
// token cannot be read.
std::string OwnSid();

// Whether the process `pid` runs as this process's user. False when
// either cannot be looked at.
bool SameUser(DWORD pid);

}  // namespace kalimbor::holder::windows_user
