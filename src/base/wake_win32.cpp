// The wake on Windows: a manual-reset event, signalled from Set() until
// Consume(), as every handle the loop watches stays signalled until its
// owner takes what made it ready.
#include <windows.h>

#include <system_error>

#include "base/wake.h"

namespace kalimbor::base {

Wake::Wake() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!handle_.valid()) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEventW");
  }
}

void Wake::Set() const { ::SetEvent(handle_.get()); }

void Wake::Consume() const { ::ResetEvent(handle_.get()); }

}  // namespace kalimbor::base
