// How a failure reads, the same in the window's box and on a script's
// standard error, and the exit codes both faces of the program share.
// User-interface thread, or the program's main thread without a window.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::runtime {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUnitFailure = 217;  // a failure while the units start

// What escaped: the exception's class name without namespaces, and its
// message. Call only inside a catch block.
// Texts in UTF-8.
struct Failure {
  std::string class_name;
  std::string message;
  std::string hint;  // how to fix it, where the user can; else empty
  std::string port;  // the port the failure is on; empty when on none
};
Failure DescribeCurrentException();

// The failure's text as shown: a "." is appended when the message's last
// character sorts after "." (so messages ending in ")" stay as they are).
std::string FailureText(std::string_view message);

// What goes below the message: the port the failure is on ("Port:
// /dev/ttyUSB0", through the catalogue) and the hint, each on its own
// line; empty when neither is known.
std::string FailureDetails(const Failure& failure);

}  // namespace kalimbor::runtime
