/*
 * Each round computes the nearest deadline, waits in poll(), runs the callbacks of ready
 * descriptors and then those of due timers. Watches live in two maps under ids from one counter,
 * and the handle given to the caller holds just the loop and the id, so the loop must outlive its
 * handles. Quit() is the one call meant for other threads: it reaches a waiting round through the
 * wake descriptor.
 */
#include "base/poll_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kalimbor::base {

class PollLoop::Entry final : public Watch {
 public:
  Entry(PollLoop& loop, std::uint64_t id) : loop_(loop), id_(id) {}
  ~Entry() override { loop_.Forget(id_); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

 private:
  PollLoop& loop_;
  const std::uint64_t id_;
};

PollLoop::PollLoop() = default;

std::unique_ptr<EventLoop::Watch> PollLoop::WatchReadable(int fd, std::function<void()> ready) {
  thread_.Check("PollLoop::WatchReadable");
  const std::uint64_t id = next_id_++;
  readable_.emplace(id, Readable{fd, std::make_shared<const std::function<void()>>(std::move(ready))});
  return std::make_unique<Entry>(*this, id);
}

std::unique_ptr<EventLoop::Watch> PollLoop::At(Clock::time_point when, std::function<void()> due) {
  thread_.Check("PollLoop::At");
  const std::uint64_t id = next_id_++;
  timers_.emplace(id, Timer{when, std::make_shared<const std::function<void()>>(std::move(due))});
  return std::make_unique<Entry>(*this, id);
}

// An id sits in one map at most, and erasing an absent one does nothing, so the handle of a timer
// that has already fired can still be destroyed.
void PollLoop::Forget(std::uint64_t id) {
  thread_.Check("PollLoop::Forget");
  readable_.erase(id);
  timers_.erase(id);
}

void PollLoop::Quit() {
  // The flag goes first, so that a round woken by the descriptor already sees it. Nothing here
  // clears it again.
  quit_ = true;
  wake_.Set();
}

bool PollLoop::RunOnce(std::optional<Clock::time_point> until) {
  thread_.Check("PollLoop::RunOnce");
  if (quit_) return false;
  std::optional<Clock::time_point> wake_at = until;
  for (const auto& [id, timer] : timers_) {
    if (!wake_at || timer.when < *wake_at) wake_at = timer.when;
  }
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  fds.reserve(readable_.size() + 1);
  // The wake descriptor takes slot 0, which is why ids[i] belongs to fds[i + 1] below.
  fds.push_back({wake_.Fd(), POLLIN, 0});
  for (const auto& [id, entry] : readable_) {
    fds.push_back({entry.fd, POLLIN, 0});
    ids.push_back(id);
  }
  int timeout = -1;
  if (wake_at) {
    // Rounded up: with 0.4 ms left, a timeout of 0 would spin until the timer is due, while 1 ms
    // sleeps past it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - Clock::now());
    // Longer waits come back round: poll() takes an int.
    timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 3'600'000));
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  if (ready < 0 && errno != EINTR) return !quit_;
  if ((fds[0].revents & POLLIN) != 0) wake_.Consume();

  // A callback may end any watch, its own among them: each is looked up
  // again before it is called, and called through a copy it shares.
  for (std::size_t i = 0; ready > 0 && i < ids.size(); ++i) {
    if (fds[i + 1].revents == 0) continue;
    const auto found = readable_.find(ids[i]);
    if (found == readable_.end()) continue;
    const Callback callback = found->second.ready;
    (*callback)();
  }
  // Read after the descriptors' callbacks, so timers that came due meanwhile still fire in this
  // round. A timer made by a timer callback waits for the next one.
  const Clock::time_point now = Clock::now();
  std::vector<std::uint64_t> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.when <= now) due.push_back(id);
  }
  for (const std::uint64_t id : due) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) continue;
    const Callback callback = found->second.due;
    timers_.erase(found);  // once: its watch has nothing left to end
    (*callback)();
  }
  return !quit_;
}

void PollLoop::Run() {
  while (RunOnce()) {
  }
}

bool PollLoop::RunUntil(const std::function<bool()>& done, Clock::time_point until) {
  while (!done()) {
    if (Clock::now() >= until || !RunOnce(until)) return done();
  }
  return true;
}

}  // namespace kalimbor::base
