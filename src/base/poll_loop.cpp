#include "base/poll_loop.h"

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

PollLoop::PollLoop() { waiter_.Add(wake_.Handle()); }

PollLoop::~PollLoop() = default;

std::unique_ptr<EventLoop::Watch> PollLoop::WatchReadable(NativeHandle handle, std::function<void()> ready) {
  thread_.Check("PollLoop::WatchReadable");
  const std::uint64_t id = next_id_++;
  readable_.emplace(id, Readable{handle, std::make_shared<const std::function<void()>>(std::move(ready))});
  // Added again for a second watch of one handle: the first one's may have
  // gone with a handle closed under it.
  waiter_.Add(handle);
  by_handle_[handle].push_back(id);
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
    const NativeHandle handle = found->second.handle;
    readable_.erase(found);
    const auto watches = by_handle_.find(handle);
    if (watches == by_handle_.end()) return;
    std::erase(watches->second, id);
    if (watches->second.empty()) {
      by_handle_.erase(watches);
      waiter_.Remove(handle);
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
  // The flag goes first, so that a round woken by the descriptor already sees it. Nothing here
  // clears it again.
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

void PollLoop::CallReady(std::vector<NativeHandle>& handles) {
  std::vector<std::uint64_t> ids;
  for (const NativeHandle handle : handles) {
    if (handle == wake_.Handle()) {
      wake_.Consume();
      continue;
    }
    if (const auto found = by_handle_.find(handle); found != by_handle_.end()) {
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
      // round saw: only what is still ready is called.
      if (!waiter_.Ready(found->second.handle)) continue;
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
  std::vector<NativeHandle> ready;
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
