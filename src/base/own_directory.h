// Where the running program lives. Any thread.
#pragma once

#include <optional>
#include <string>

namespace kalimbor::base {

// The directory of the running executable as the kernel names it, so with
// no symbolic link in it, and without a slash at its end: "" is the root,
// so that "/NAME" can be appended. On Windows in UTF-8, with Windows' '\'
// ("C:\Program Files\Kalimbor"), to which "/NAME" can be appended too.
// nullopt when it cannot be read.
std::optional<std::string> OwnDirectory();

}  // namespace kalimbor::base
