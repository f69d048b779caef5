// The stop of an event wait on POSIX, which cannot be lost. Polled waits
// watch its eventfd, which stays readable once written. A thread in
// TIOCMIWAIT can only be reached by a signal, and a signal sent just before
// the ioctl begins would be gone by the time it blocks; so Set() repeats the
// signal until the waiter reports that it has left the ioctl, and the
// waiter checks the flag under the same lock before it enters.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/unique_fd.h"
#include "comm/comm.h"

namespace kalimbor::comm::posix {

class PosixWaitStop final : public WaitStop {
 public:
  // Installs the stop signal's handler once per process. Fails with the
  // errno when no eventfd can be made. Any thread.
  static Result<std::shared_ptr<PosixWaitStop>> Create();

  explicit PosixWaitStop(base::UniqueFd fd) : fd_(std::move(fd)) {}

  // Any thread.
  void Set() override;
  [[nodiscard]] bool IsSet() const override;
  [[nodiscard]] int EventFd() const { return fd_.get(); }

  // The waiting thread. Runs `blocking` (an ioctl that only a signal
  // interrupts, returning 0 or -1 with errno) unless the stop is already
  // set. Returns nullopt when stopped before it started, else the errno it
  // ended with (0 for success).
  template <typename Blocking>
  std::optional<int> Run(Blocking blocking) {
    if (!Enter()) return std::nullopt;
    const int error = blocking() == 0 ? 0 : errno;
    Leave();
    return error;
  }

 private:
  bool Enter();
  void Leave();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  bool in_ioctl_ = false;
  pthread_t waiter_{};
  base::UniqueFd fd_;
};

}  // namespace kalimbor::comm::posix
