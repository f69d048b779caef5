// What an event loop waits on, on a POSIX system: a file descriptor, owned
// by a UniqueFd. CMake makes this base/native_handle.h on such a system; a
// Windows build has its own, with a HANDLE.
#pragma once

#include "base/unique_fd.h"

namespace kalimbor::base {

using NativeHandle = int;
// The owner of a NativeHandle: closes it when it goes.
using UniqueHandle = UniqueFd;

}  // namespace kalimbor::base
