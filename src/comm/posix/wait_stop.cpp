#include "comm/posix/wait_stop.h"

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "comm/posix/event_fd.h"

namespace kalimbor::comm::posix {

namespace {

// The signal that wakes a thread blocked in TIOCMIWAIT: that ioctl ends
// only for a change or a signal. Its handler does nothing; it is installed
// without SA_RESTART so the ioctl returns EINTR.
int StopSignalNumber() { return SIGRTMIN + 1; }

void IgnoreStopSignal(int /*signal*/) {}

void InstallStopSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = &IgnoreStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(StopSignalNumber(), &action, nullptr);
  });
}

}  // namespace

Result<std::shared_ptr<PosixWaitStop>> PosixWaitStop::Create() {
  InstallStopSignal();
  Result<base::UniqueFd> fd = MakeEventFd();
  if (!fd.ok()) return {nullptr, fd.error};
  return {std::make_shared<PosixWaitStop>(std::move(fd.value)), 0};
}

void PosixWaitStop::Set() {
  std::unique_lock lock(mu_);
  set_ = true;
  SignalEventFd(fd_.get());
  auto pause = std::chrono::microseconds(50);
  while (in_ioctl_) {
    ::pthread_kill(waiter_, StopSignalNumber());
    cv_.wait_for(lock, pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

bool PosixWaitStop::IsSet() const {
  const std::lock_guard lock(mu_);
  return set_;
}

bool PosixWaitStop::Enter() {
  // The stop signal must reach this thread whatever mask it inherited.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, StopSignalNumber());
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  const std::lock_guard lock(mu_);
  if (set_) return false;
  in_ioctl_ = true;
  waiter_ = ::pthread_self();
  return true;
}

void PosixWaitStop::Leave() {
  const std::lock_guard lock(mu_);
  in_ioctl_ = false;
  cv_.notify_all();
}

}  // namespace kalimbor::comm::posix
