// The failures the program acts on, by what they mean rather than by the
// platform's number: a number that means "held by another" on one platform
// means "pulled out" on another. Each platform's numbers for them are in its
// own file (errors_posix.cpp, errors_win32.cpp), picked by CMake. The
// failure texts still show the platform's own number. Pure; any thread.
#pragma once

#include "comm/comm.h"

namespace kalimbor::comm {

enum class Error {
  // The device does not answer any more: pulled out, or the server gone.
  // An open of a built-in port's name with no chip behind it fails so too.
  kHungUp,
  kHeld,          // another holder has the port open
  kNoSuchPort,    // the name names no port, or nothing is there now
  kAccessDenied,  // this user may not open it
  kNotATerminal,  // what the name names is no serial port
  kNoModemLines,  // the device has no modem lines (a pseudo-terminal)
  kTimedOut,      // no answer, or the write not over, in time
  kInvalid,       // a name written wrongly, or a setting the line cannot take
  kNotOpen,       // a call on a port that is not open
  // A port on the network:
  kRefused,       // nothing takes connections on that port of the server
  kNoAddress,     // no address is known for the server's name
  kLookUpFailed,  // the server's name could not be looked up now
  kUnreachable,   // no way to the server's host or network
  kServerBusy,    // the server serves another client, and turned us away
  kNotRfc2217,    // it answered, but not as an RFC 2217 server
  kSpeaksTelnet,  // a raw TCP name, and the server speaks telnet
  // The holder's place (its socket, a named pipe on Windows) is taken: a
  // live holder listens there.
  kTaken,
};

// Whether the platform's `code` means `error`. One number may mean more
// than one thing, each where its call can fail with it (ENOTTY: no
// terminal at an open, no modem lines on a modem-line call).
[[nodiscard]] bool Means(ErrorCode code, Error error);

// The platform's number for `error`, for a failure the program makes
// itself (a name that no backend claims, a port that is not open).
[[nodiscard]] ErrorCode CodeOf(Error error);

}  // namespace kalimbor::comm
