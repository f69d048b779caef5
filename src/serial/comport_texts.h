// The failure texts of the serial port component and how its messages are
// formed: a fixed text naming the failed operation, followed by the error
// suffix with the system's error number for a failed system call. The texts
// pass through the message catalogue once, when the component's unit
// starts; the suffix each time a message is formed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "comm/comm.h"

namespace kalimbor::serial {

enum class ComText {
  kUnableToOpen,
  kSetupCommFailed,
  kSetCommStateFailed,
  kSetCommTimeoutsFailed,
  kGetCommModemStatusFailed,
  kPurgeCommFailed,
  kEscapeCommFunctionFailed,
  kWriteFileFailed,
  kCount,
};

// The component's unit start: adds the domain "cport" to the domains of the
// built-in texts and passes each failure text through the domain "default",
// which is its first lookup there. Throws catalogue::CatalogueError for a
// broken catalogue file. User-interface thread, at start-up, before any
// window or other thread exists.
void StartComPortUnit();

// The text as the component shows it: as written until the unit has
// started, then as the catalogue gave it. Any thread once start-up is over.
std::string_view ComTextOf(ComText text);

// The suffix for `error`: " (win error code: N)", N as a signed decimal,
// translated when the catalogue has a translation with the same single
// "%d". Any thread once start-up is over.
std::string FormatErrorSuffix(int error);

// The message of a failed system call: the text, then the suffix. Any
// thread once start-up is over.
std::string ComMessage(ComText text, int error);

// Whether an open failed with `error` because another holder has the port
// (comm::Error::kHeld). Any thread.
bool IsHeldError(int error);

// The second line of an open failure, saying how to fix it, for the errors
// a user can fix: no permission, a port another program holds (`holder`,
// when it can be seen, is named), no such device, no chip behind a
// built-in port's name; on the network a server that refuses, does not
// answer, serves another client, or a name written wrongly. Translated
// through the domain "default"; empty for other errors. Any thread once
// start-up is over.
std::string OpenFailureHint(int error, comm::PortPlace place, const std::optional<comm::Holder>& holder = {});

// The second line of a failed write: on the network, for a server that
// turned the client away or spoke telnet to a raw TCP name after the open
// was over, the open's hint for the same error; empty for every other
// error and place. Translated through the domain "default". Any thread
// once start-up is over.
std::string WriteFailureHint(int error, comm::PortPlace place);

// "Port: NAME", the line a failure's hint starts with, translated through
// the domain "default". Any thread once start-up is over.
std::string PortLine(std::string_view port);

// The class library's "Thread creation error: %s" as the catalogue gave it,
// with the system's description of the error for %s and no suffix. Any
// thread once start-up is over.
std::string ThreadCreationMessage(std::string_view description);

}  // namespace kalimbor::serial
