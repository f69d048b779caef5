#include "comm/posix/wait_stop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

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

PosixWaitStop::~PosixWaitStop() {
  if (timer_) ::timer_delete(*timer_);
}

bool PosixWaitStop::Arm(std::chrono::nanoseconds limit) {
  const pid_t self = ::gettid();
  if (timer_ && timer_thread_ != self) {
    ::timer_delete(*timer_);
    timer_.reset();
  }
  if (!timer_) {
    sigevent notify{};
    notify.sigev_notify = SIGEV_THREAD_ID;
    notify.sigev_signo = StopSignalNumber();
    notify._sigev_un._tid = self;  // sigev_notify_thread_id, which glibc does not name
    timer_t made{};
    if (::timer_create(CLOCK_MONOTONIC, &notify, &made) != 0) return false;
    timer_ = made;
    timer_thread_ = self;
  }
  // Repeated: a signal that comes before the blocking call has begun is
  // lost, and the next one ends it.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const timespec period{seconds.count(), static_cast<long>((limit - seconds).count())};
  const itimerspec due{period, period};
  return ::timer_settime(*timer_, 0, &due, nullptr) == 0;
}

void PosixWaitStop::Disarm() {
  const itimerspec off{};
  ::timer_settime(*timer_, 0, &off, nullptr);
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
