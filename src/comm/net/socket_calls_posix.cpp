// The network backend's system calls on POSIX: poll(), an eventfd for the
// stop, and the kernel's send queue and round trip.
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "comm/net/socket_calls.h"

namespace kalimbor::comm::net {

namespace {

using std::chrono::milliseconds;

// What a call on a connection that is gone fails with: what a tty that has
// hung up fails with (Error::kHungUp).
constexpr ErrorCode kHungUp = EIO;

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// getaddrinfo() has no time limit and cannot be cancelled, so it runs on a
// thread of its own that may outlive the wait: the state is shared.
struct LookUp {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  int error = 0;
  AddrList list;
};

Result<AddrList> Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  const std::string service = std::to_string(port);

  // A numeric address needs no look-up and no thread.
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  numeric.ai_flags &= ~AI_ADDRCONFIG;  // ::1 with no IPv6 address but loopback
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &numeric, &found) == 0) return {AddrList(found), 0};

  auto look_up = std::make_shared<LookUp>();
  try {
    std::thread([look_up, host, service, hints] {
      addrinfo* list = nullptr;
      const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
      const int error = errno;
      const std::lock_guard lock(look_up->mu);
      look_up->status = status;
      look_up->error = error;
      look_up->list.reset(list);
      look_up->done = true;
      look_up->cv.notify_all();
    }).detach();
  } catch (const std::system_error& failure) {
    return {nullptr, failure.code().value()};
  }
  std::unique_lock lock(look_up->mu);
  if (!look_up->cv.wait_until(lock, deadline, [&] { return look_up->done; })) return {nullptr, ETIMEDOUT};
  switch (look_up->status) {
    case 0:
      return {std::move(look_up->list), 0};
    case EAI_SYSTEM:
      return {nullptr, look_up->error != 0 ? look_up->error : ENXIO};
    case EAI_AGAIN:  // no answer from the name server now
      return {nullptr, EAGAIN};
    case EAI_MEMORY:
      return {nullptr, ENOMEM};
    default:  // EAI_NONAME, EAI_NODATA, EAI_FAMILY ...: no address for it
      return {nullptr, ENXIO};
  }
}

Result<base::UniqueFd> ConnectOne(const addrinfo& address, Clock::time_point deadline) {
  base::UniqueFd socket(
      ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!socket.valid()) return {{}, errno};
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return {{}, errno};
    pollfd watch{socket.get(), POLLOUT, 0};
    for (;;) {
      const int ready = ::poll(&watch, 1, PollTimeout(deadline));
      if (ready > 0) break;
      if (ready == 0) return {{}, ETIMEDOUT};
      if (errno != EINTR) return {{}, errno};
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return {{}, errno};
    if (error != 0) return {{}, error};
  }
  // A frame is small and wanted at once; Nagle would hold it back.
  const int on = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A server that vanishes (its power cut, its cable pulled) sends nothing
  // more, not even a reset: keep-alive probes find it gone within about
  // 11 s of quiet, and bytes it never takes end the connection after 30 s,
  // longer than the longest write may take. Either reads as a hang-up.
  const int idle_s = 5;
  const int interval_s = 2;
  const int probes = 3;
  const unsigned user_timeout_ms = 30'000;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  return {std::move(socket), 0};
}

}  // namespace

struct StopSignal::State {
  base::UniqueFd fd;
};

struct Socket::State {
  base::UniqueFd fd;
};

int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

ErrorCode ConnectedError(ErrorCode error) {
  switch (error) {
    case ENOMEM:
    case ENOBUFS:
      return error;
    default:  // EPIPE, ECONNRESET, ENOTCONN, ETIMEDOUT of keep-alive ...
      return kHungUp;
  }
}

Result<std::unique_ptr<StopSignal>> StopSignal::Make() {
  base::UniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd.valid()) return {nullptr, errno};
  return {std::make_unique<StopSignal>(std::make_unique<State>(State{std::move(fd)})), 0};
}

StopSignal::StopSignal(std::unique_ptr<State> state) : state_(std::move(state)) {}

StopSignal::~StopSignal() = default;

void StopSignal::Set() {
  const std::uint64_t one = 1;
  // Stays readable for the waiter's poll.
  [[maybe_unused]] const ssize_t written = ::write(state_->fd.get(), &one, sizeof one);
}

Result<std::unique_ptr<Socket>> Socket::Connect(const std::string& host, std::uint16_t port,
                                                Clock::time_point deadline) {
  Result<AddrList> addresses = Resolve(host, port, deadline);
  if (!addresses.ok()) return {nullptr, addresses.error};
  int error = ENXIO;
  for (const addrinfo* address = addresses.value.get(); address != nullptr; address = address->ai_next) {
    if (Clock::now() >= deadline) return {nullptr, ETIMEDOUT};
    Result<base::UniqueFd> connected = ConnectOne(*address, deadline);
    if (connected.ok())
      return {std::make_unique<Socket>(std::make_unique<State>(State{std::move(connected.value)})), 0};
    error = connected.error;
  }
  return {nullptr, error};
}

Socket::Socket(std::unique_ptr<State> state) : state_(std::move(state)) {}

Socket::~Socket() = default;

Socket::Waited Socket::WaitReadable(const Deadline& deadline, const StopSignal* stop) const {
  const int stop_fd = stop != nullptr ? stop->state().fd.get() : -1;
  std::array<pollfd, 2> watch{{{state_->fd.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}}};
  const int ready = ::poll(watch.data(), stop_fd >= 0 ? 2 : 1, PollTimeout(deadline));
  // A signal's: nothing read, and nothing wrong.
  if (ready < 0) return errno == EINTR ? Waited{Ready::kTimedOut, 0} : Waited{Ready::kFailed, errno};
  if (ready == 0) return {Ready::kTimedOut, 0};
  if (watch[0].revents != 0) return {Ready::kReadable, 0};
  return {Ready::kStopped, 0};
}

Socket::Received Socket::Receive(std::span<std::byte> into) const {
  const ssize_t n = ::recv(state_->fd.get(), into.data(), into.size(), MSG_DONTWAIT);
  if (n >= 0) return {.count = static_cast<std::size_t>(n)};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {.again = true};
  return {.error = errno};
}

std::optional<std::size_t> Socket::SendSome(std::string_view bytes) const {
  // MSG_NOSIGNAL: a peer that is gone must not end the program by SIGPIPE.
  const ssize_t n = ::send(state_->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

Result<std::size_t> Socket::SendAll(std::string_view bytes, const Deadline& deadline) const {
  const int socket = state_->fd.get();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {sent, ConnectedError(errno)};
    pollfd watch{socket, POLLOUT, 0};
    const int ready = ::poll(&watch, 1, PollTimeout(deadline));
    if (ready == 0) return {sent, ETIMEDOUT};
    if (ready < 0 && errno != EINTR) return {sent, errno};
  }
  return {sent, 0};
}

Result<std::optional<std::size_t>> Socket::Unsent() const {
  int queued = 0;
  if (::ioctl(state_->fd.get(), SIOCOUTQ, &queued) != 0) return {std::nullopt, ConnectedError(errno)};
  return {static_cast<std::size_t>(std::max(queued, 0))};
}

std::optional<std::chrono::microseconds> Socket::RoundTrip() const {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(state_->fd.get(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  return std::chrono::microseconds(info.tcpi_rtt);
}

void Socket::AckAtOnce() const {
  const int on = 1;
  ::setsockopt(state_->fd.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void Socket::EndSending() const { ::shutdown(state_->fd.get(), SHUT_WR); }

// A poll on it elsewhere wakes.
void Socket::Interrupt() const { ::shutdown(state_->fd.get(), SHUT_RDWR); }

}  // namespace kalimbor::comm::net
