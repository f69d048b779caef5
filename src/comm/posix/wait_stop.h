// The stop of an event wait on POSIX, which cannot be lost. Polled waits
// watch its eventfd, which stays readable once written. A thread in
// TIOCMIWAIT can only be reached by a signal, and a signal sent just before
// the ioctl begins would be gone by the time it blocks; so Set() repeats the
// signal until the waiter reports that it has left the ioctl, and the
// waiter checks the flag under the same lock before it enters. A wait with
// a time limit is ended the same way, by a timer that repeats the signal
// until the waiter is out.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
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
  ~PosixWaitStop() override;
  PosixWaitStop(const PosixWaitStop&) = delete;
  PosixWaitStop& operator=(const PosixWaitStop&) = delete;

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

  // The waiting thread. As Run(), but `blocking` is also ended (EINTR) once
  // `limit` has passed. Without a timer to spare (the system has none
  // left) it runs without the limit.
  template <typename Blocking>
  std::optional<int> RunFor(std::chrono::nanoseconds limit, Blocking blocking) {
    if (!Enter()) return std::nullopt;
    const bool timed = Arm(limit);
    const int error = blocking() == 0 ? 0 : errno;
    if (timed) Disarm();
    Leave();
    return error;
  }

 private:
  bool Enter();
  void Leave();
  // The calling thread's timer, signalling it after `limit` and every
  // `limit` after that; false when there is none.
  bool Arm(std::chrono::nanoseconds limit);
  void Disarm();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  bool in_ioctl_ = false;
  pthread_t waiter_{};
  base::UniqueFd fd_;
  // Made by the thread it signals, on its first wait with a limit; the
  // waiting thread's alone.
  std::optional<timer_t> timer_;
  pid_t timer_thread_ = 0;
};

}  // namespace kalimbor::comm::posix
