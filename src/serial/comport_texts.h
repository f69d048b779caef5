// The failure texts of the serial port component and how its messages are
// formed: a fixed text naming the failed operation, followed by the error
// suffix with the system's error number for a failed system call. Every
// function runs on the user-interface thread.
#pragma once

#include <string>
#include <string_view>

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

// The text as the component shows it.
std::string_view ComTextOf(ComText text);

// The suffix for `error`: " (win error code: N)", N as a signed decimal.
std::string FormatErrorSuffix(int error);

// The message of a failed system call: the text, then the suffix.
std::string ComMessage(ComText text, int error);

// The class library's "Thread creation error: %s", with the system's
// description of the error for %s and no suffix.
std::string ThreadCreationMessage(std::string_view description);

}  // namespace kalimbor::serial
