#include "base/poll_loop.h"

#include <poll.h>

#include <algorithm>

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

PollLoop::PollLoop() { waiter_.Add(wake_.Fd()); }

PollLoop::~PollLoop() = default;

std::unique_ptr<EventLoop::Watch> PollLoop::WatchReadable(int fd, std::function<void()> ready) {
  thread_.Check("PollLoop::WatchReadable");
  const std::uint64_t id = next_id_++;
  readable_.emplace(id, Readable{fd, std::make_shared<const std::function<void()>>(std::move(ready))});
  // Added again for a second watch of one descriptor: the first one's may
  // have gone with a descriptor closed under it.
  waiter_.Add(fd);
  by_fd_[fd].push_back(id);
  return std::make_unique<Entry>(*this, id);
}

std::unique_ptr<EventLoop::Watch> PollLoop::At(Clock::time_point when, std::function<void()> due) {
  thread_.Check("PollLoop::At");
  const std::uint64_t id = next_id_++;
  timers_.emplace(id, Timer{when, std::make_shared<const std::function<void()>>(std::move(due))});
  heap_.emplace_back(when, id);
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  return std::make_unique<Entry>(*this, id);
}

void PollLoop::Forget(std::uint64_t id) {
  thread_.Check("PollLoop::Forget");
  if (const auto found = readable_.find(id); found != readable_.end()) {
    const int fd = found->second.fd;
    readable_.erase(found);
    const auto watches = by_fd_.find(fd);
    if (watches == by_fd_.end()) return;
    std::erase(watches->second, id);
    if (watches->second.empty()) {
      by_fd_.erase(watches);
      waiter_.Remove(fd);
    }
    return;
  }
  if (timers_.erase(id) == 0) return;
  // Timers that are made and ended again and again (a client's time limit,
  // restarted after each answer) would otherwise pile up in the heap.
  if (heap_.size() > 64 && heap_.size() > 2 * timers_.size()) {
    std::erase_if(heap_, [this](const auto& entry) { return !timers_.contains(entry.second); });
    std::make_heap(heap_.begin(), heap_.end(), Later{});
  }
}

void PollLoop::Quit() {
  quit_ = true;
  wake_.Set();
}

std::optional<PollLoop::Clock::time_point> PollLoop::NextDue() {
  while (!heap_.empty() && !timers_.contains(heap_.front().second)) {
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
  }
  if (heap_.empty()) return std::nullopt;
  return heap_.front().first;
}

void PollLoop::CallReady(std::vector<int>& fds) {
  std::vector<std::uint64_t> ids;
  for (const int fd : fds) {
    if (fd == wake_.Fd()) {
      wake_.Consume();
      continue;
    }
    if (const auto found = by_fd_.find(fd); found != by_fd_.end()) {
      ids.insert(ids.end(), found->second.begin(), found->second.end());
    }
  }
  // In the order the watches were made, as a callback that ends another's
  // watch expects.
  std::sort(ids.begin(), ids.end());
  const std::uint64_t round = ++rounds_;
  for (const std::uint64_t id : ids) {
    // A callback may end any watch, its own among them: each is looked up
    // again before it is called, and called through a copy it shares.
    const auto found = readable_.find(id);
    if (found == readable_.end()) continue;
    if (rounds_ != round) {
      // A callback ran the loop itself, which may have taken what this
      // round saw: only what is still readable is called.
      pollfd look{found->second.fd, POLLIN, 0};
      if (::poll(&look, 1, 0) <= 0) continue;
    }
    const Callback callback = found->second.ready;
    (*callback)();
  }
}

void PollLoop::CallDue(Clock::time_point now, std::uint64_t made_before) {
  while (!heap_.empty()) {
    const auto [when, id] = heap_.front();
    if (when > now) return;
    const auto found = timers_.find(id);
    if (found != timers_.end() && id >= made_before) return;  // made in this round: the next one's
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
    if (found == timers_.end()) continue;  // ended
    const Callback callback = found->second.due;
    timers_.erase(found);  // once: its watch has nothing left to end
    (*callback)();
  }
}

bool PollLoop::RunOnce(std::optional<Clock::time_point> until) {
  thread_.Check("PollLoop::RunOnce");
  if (quit_) return false;
  const std::uint64_t made_before = next_id_;
  std::optional<Clock::time_point> wake_at = until;
  if (const std::optional<Clock::time_point> due = NextDue(); due && (!wake_at || *due < *wake_at)) wake_at = due;
  int timeout = -1;
  if (wake_at) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - Clock::now());
    // Longer waits come back round: the wait takes an int.
    timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 3'600'000));
  }
  std::vector<int> ready;
  waiter_.Wait(timeout, ready);
  CallReady(ready);
  CallDue(Clock::now(), made_before);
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
