// The poll loop's set of descriptors on Linux: an epoll instance, which
// keeps it between waits and hands back only what is ready.
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/poll_loop.h"
#include "base/unique_fd.h"

namespace kalimbor::base {

namespace {

// What one wait takes; more that are ready come with the next.
constexpr std::size_t kEventsAtOnce = 128;

}  // namespace

struct PollLoop::Waiter::State {
  UniqueFd epoll;
  // Those the system would not keep (a regular file, out of memory):
  // looked at with poll() beside it, at each wait.
  std::vector<int> apart;
};

PollLoop::Waiter::Waiter() : state_(std::make_unique<State>()) {
  state_->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!state_->epoll.valid()) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

PollLoop::Waiter::~Waiter() = default;

void PollLoop::Waiter::Add(NativeHandle handle) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = handle;
  if (::epoll_ctl(state_->epoll.get(), EPOLL_CTL_ADD, handle, &event) == 0 || errno == EEXIST) return;
  // epoll takes no regular file (EPERM), and may be out of room: poll()
  // still looks at such a descriptor, as readable as it says.
  std::vector<int>& apart = state_->apart;
  if (std::find(apart.begin(), apart.end(), handle) == apart.end()) apart.push_back(handle);
}

void PollLoop::Waiter::Remove(NativeHandle handle) {
  std::vector<int>& apart = state_->apart;
  if (const auto found = std::find(apart.begin(), apart.end(), handle); found != apart.end()) {
    apart.erase(found);
    return;
  }
  ::epoll_ctl(state_->epoll.get(), EPOLL_CTL_DEL, handle, nullptr);
}

void PollLoop::Waiter::Wait(int timeout, std::vector<NativeHandle>& ready) {
  const int epoll = state_->epoll.get();
  if (const std::vector<int>& apart = state_->apart; !apart.empty()) {
    std::vector<pollfd> look;
    look.reserve(apart.size() + 1);
    look.push_back({epoll, POLLIN, 0});
    for (const int fd : apart) look.push_back({fd, POLLIN, 0});
    if (::poll(look.data(), look.size(), timeout) <= 0) return;
    for (std::size_t i = 1; i < look.size(); ++i) {
      if (look[i].revents != 0) ready.push_back(look[i].fd);
    }
    if ((look[0].revents & POLLIN) == 0) return;
    timeout = 0;
  }
  std::array<epoll_event, kEventsAtOnce> events{};
  const int count = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
  for (int i = 0; i < count; ++i) ready.push_back(events[static_cast<std::size_t>(i)].data.fd);
}

bool PollLoop::Waiter::Ready(NativeHandle handle) const {
  pollfd look{handle, POLLIN, 0};
  return ::poll(&look, 1, 0) > 0;
}

}  // namespace kalimbor::base
