// The wake on Linux: an eventfd that stays readable from Set() until
// Consume().
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/wake.h"

namespace kalimbor::base {

Wake::Wake() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!handle_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void Wake::Set() const {
  const std::uint64_t one = 1;
  // EAGAIN only when the counter is full, and then it is readable anyway.
  [[maybe_unused]] const ssize_t written = ::write(handle_.get(), &one, sizeof one);
}

void Wake::Consume() const {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(handle_.get(), &count, sizeof count);
}

}  // namespace kalimbor::base
