#include "comm/net/socket_calls.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kalimbor::comm::net {

namespace {

using std::chrono::milliseconds;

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

int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

ErrorCode ConnectedError(int error) {
  switch (error) {
    case ENOMEM:
    case ENOBUFS:
      return error;
    default:  // EPIPE, ECONNRESET, ENOTCONN, ETIMEDOUT of keep-alive ...
      return kHungUp;
  }
}

Result<base::UniqueFd> Connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  Result<AddrList> addresses = Resolve(host, port, deadline);
  if (!addresses.ok()) return {{}, addresses.error};
  int error = ENXIO;
  for (const addrinfo* address = addresses.value.get(); address != nullptr; address = address->ai_next) {
    if (Clock::now() >= deadline) return {{}, ETIMEDOUT};
    Result<base::UniqueFd> connected = ConnectOne(*address, deadline);
    if (connected.ok()) return connected;
    error = connected.error;
  }
  return {{}, error};
}

Result<std::size_t> SendAll(int socket, std::string_view bytes, const Deadline& deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that is gone must not end the program by SIGPIPE.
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

}  // namespace kalimbor::comm::net
