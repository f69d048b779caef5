// The poll loop's set of descriptors on Linux: an epoll instance, which
// keeps it between waits and hands back only what is ready.
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/poll_loop.h"

namespace kalimbor::base {

namespace {

// What one wait takes; more that are ready come with the next.
constexpr std::size_t kEventsAtOnce = 128;

}  // namespace

PollLoop::Waiter::Waiter() : handle_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!handle_.valid()) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

PollLoop::Waiter::~Waiter() = default;

void PollLoop::Waiter::Add(int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (::epoll_ctl(handle_.get(), EPOLL_CTL_ADD, fd, &event) == 0 || errno == EEXIST) return;
  // epoll takes no regular file (EPERM), and may be out of room: poll()
  // still looks at such a descriptor, as readable as it says.
  if (std::find(apart_.begin(), apart_.end(), fd) == apart_.end()) apart_.push_back(fd);
}

void PollLoop::Waiter::Remove(int fd) {
  if (const auto found = std::find(apart_.begin(), apart_.end(), fd); found != apart_.end()) {
    apart_.erase(found);
    return;
  }
  ::epoll_ctl(handle_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void PollLoop::Waiter::Wait(int timeout, std::vector<int>& ready) {
  if (!apart_.empty()) {
    std::vector<pollfd> look;
    look.reserve(apart_.size() + 1);
    look.push_back({handle_.get(), POLLIN, 0});
    for (const int fd : apart_) look.push_back({fd, POLLIN, 0});
    if (::poll(look.data(), look.size(), timeout) <= 0) return;
    for (std::size_t i = 1; i < look.size(); ++i) {
      if (look[i].revents != 0) ready.push_back(look[i].fd);
    }
    if ((look[0].revents & POLLIN) == 0) return;
    timeout = 0;
  }
  std::array<epoll_event, kEventsAtOnce> events{};
  const int count = ::epoll_wait(handle_.get(), events.data(), static_cast<int>(events.size()), timeout);
  for (int i = 0; i < count; ++i) ready.push_back(events[static_cast<std::size_t>(i)].data.fd);
}

}  // namespace kalimbor::base
