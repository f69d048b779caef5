#include "base/unique_fd.h"

#include <unistd.h>

namespace kalimbor::base {

void UniqueFd::reset(int fd) {
  // Not retried on EINTR: Linux releases the descriptor even then, and a
  // second close could hit a descriptor another thread has just opened.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace kalimbor::base
