// The network backend's system calls on Winsock. A socket's network events
// (WSAEventSelect) set an event that the waits wait for beside the stop's
// and the socket's own interrupt, which a shutdown alone would not set.
// The options Windows has for keep-alive and a time limit on unacknowledged
// bytes are asked for and may fail (Wine has none of them): a server that
// vanishes is then found by the writes' own deadlines. Winsock tells no
// send queue, so bytes sent count as gone.
//
// TCP_INFO_v0 (SIO_TCP_INFO) comes with Windows 10 1703's headers.
#define NTDDI_VERSION 0x0A000003  // NOLINT(cppcoreguidelines-macro-usage): the SDK's way to choose its declarations
#include <winsock2.h>
// After winsock2.h:
#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/native_handle.h"
#include "base/wide_win32.h"
#include "comm/errors.h"
#include "comm/net/socket_calls.h"

namespace kalimbor::comm::net {

namespace {

using std::chrono::milliseconds;

// Winsock's numbers of the TCP options that the SDK of MinGW-w64 12 leaves
// out (ws2ipdef.h).
constexpr int kTcpMaxRt = 5;     // TCP_MAXRT: seconds of retransmission
constexpr int kTcpKeepCnt = 16;  // TCP_KEEPCNT

// Once per process, before any socket: never undone, the process ends it.
ErrorCode StartWinsock() {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

ErrorCode LastSocketError() { return ::WSAGetLastError(); }

class OwnedSocket {
 public:
  OwnedSocket() = default;
  explicit OwnedSocket(SOCKET socket) : socket_(socket) {}
  OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  OwnedSocket& operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
      reset();
      socket_ = std::exchange(other.socket_, INVALID_SOCKET);
    }
    return *this;
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() { reset(); }
  [[nodiscard]] SOCKET get() const { return socket_; }
  [[nodiscard]] bool valid() const { return socket_ != INVALID_SOCKET; }
  void reset() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

struct AddrInfoFree {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};
using AddrList = std::unique_ptr<ADDRINFOW, AddrInfoFree>;

// GetAddrInfoW has no time limit here, so it runs on a thread of its own
// that may outlive the wait: the state is shared.
struct LookUp {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  AddrList list;
};

ErrorCode LookUpError(int status) {
  switch (status) {
    case WSATRY_AGAIN:  // no answer from the name server now
      return CodeOf(Error::kLookUpFailed);
    case WSA_NOT_ENOUGH_MEMORY:
      return status;
    default:  // WSAHOST_NOT_FOUND, WSANO_DATA, WSAEAFNOSUPPORT ...: no address for it
      return CodeOf(Error::kNoAddress);
  }
}

Result<AddrList> Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  const std::wstring wide_host = base::WideName(host);
  if (wide_host.empty()) return {nullptr, CodeOf(Error::kNoAddress)};
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  const std::wstring service = std::to_wstring(port);

  // A numeric address needs no look-up and no thread.
  ADDRINFOW numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  numeric.ai_flags &= ~AI_ADDRCONFIG;
  ADDRINFOW* found = nullptr;
  if (::GetAddrInfoW(wide_host.c_str(), service.c_str(), &numeric, &found) == 0) return {AddrList(found), 0};

  auto look_up = std::make_shared<LookUp>();
  try {
    std::thread([look_up, wide_host, service, hints] {
      ADDRINFOW* list = nullptr;
      const int status = ::GetAddrInfoW(wide_host.c_str(), service.c_str(), &hints, &list);
      const std::lock_guard lock(look_up->mu);
      look_up->status = status;
      look_up->list.reset(list);
      look_up->done = true;
      look_up->cv.notify_all();
    }).detach();
  } catch (const std::system_error& failure) {
    return {nullptr, failure.code().value()};
  }
  std::unique_lock lock(look_up->mu);
  if (!look_up->cv.wait_until(lock, deadline, [&] { return look_up->done; })) {
    return {nullptr, CodeOf(Error::kTimedOut)};
  }
  if (look_up->status != 0) return {nullptr, LookUpError(look_up->status)};
  return {std::move(look_up->list), 0};
}

timeval TimevalOf(int timeout_ms) { return {.tv_sec = timeout_ms / 1000, .tv_usec = (timeout_ms % 1000) * 1000}; }

// Nagle off; keep-alive probes after 5 s of quiet, every 2 s; unacknowledged
// bytes end the connection after 30 s. Each where the system has it.
void TuneSocket(SOCKET socket) {
  const BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  tcp_keepalive keepalive{.onoff = 1, .keepalivetime = 5000, .keepaliveinterval = 2000};
  DWORD returned = 0;
  ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr, nullptr);
  const DWORD probes = 3;
  ::setsockopt(socket, IPPROTO_TCP, kTcpKeepCnt, reinterpret_cast<const char*>(&probes), sizeof probes);
  const DWORD max_retransmission_s = 30;
  ::setsockopt(socket, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&max_retransmission_s),
               sizeof max_retransmission_s);
}

Result<OwnedSocket> ConnectOne(const ADDRINFOW& address, Clock::time_point deadline) {
  OwnedSocket socket(::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.valid()) return {{}, LastSocketError()};
  u_long non_blocking = 1;
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return {{}, LastSocketError()};
  if (::connect(socket.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    if (LastSocketError() != WSAEWOULDBLOCK) return {{}, LastSocketError()};
    // select() for the connect's end: it tells a failed one in its
    // exception set, where WSAPoll does not on every Windows.
    for (;;) {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(socket.get(), &writable);
      FD_SET(socket.get(), &failed);
      timeval limit = TimevalOf(PollTimeout(deadline));
      const int ready = ::select(0, nullptr, &writable, &failed, &limit);
      if (ready < 0) return {{}, LastSocketError()};
      if (ready > 0) break;
      if (Clock::now() >= deadline) return {{}, CodeOf(Error::kTimedOut)};
    }
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
      return {{}, LastSocketError()};
    }
    if (error != 0) return {{}, error};
  }
  TuneSocket(socket.get());
  return {std::move(socket), 0};
}

}  // namespace

struct StopSignal::State {
  base::UniqueHandle event;  // manual reset: stays set
};

struct Socket::State {
  OwnedSocket socket;
  base::UniqueHandle network;      // set by FD_READ and FD_CLOSE
  base::UniqueHandle interrupted;  // set by Interrupt()
  // FD_CLOSE comes once: once seen, the socket is readable until its end
  // has been read.
  mutable std::mutex mu;
  mutable bool closed = false;
};

int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

ErrorCode ConnectedError(ErrorCode error) {
  switch (error) {
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY:
      return error;
    default:  // WSAECONNRESET, WSAECONNABORTED, WSAESHUTDOWN, WSAETIMEDOUT of keep-alive ...
      return CodeOf(Error::kHungUp);
  }
}

Result<std::unique_ptr<StopSignal>> StopSignal::Make() {
  base::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return {nullptr, static_cast<ErrorCode>(::GetLastError())};
  return {std::make_unique<StopSignal>(std::make_unique<State>(State{std::move(event)})), 0};
}

StopSignal::StopSignal(std::unique_ptr<State> state) : state_(std::move(state)) {}

StopSignal::~StopSignal() = default;

void StopSignal::Set() { ::SetEvent(state_->event.get()); }

Result<std::unique_ptr<Socket>> Socket::Connect(const std::string& host, std::uint16_t port,
                                                Clock::time_point deadline) {
  if (const ErrorCode started = StartWinsock(); started != 0) return {nullptr, started};
  Result<AddrList> addresses = Resolve(host, port, deadline);
  if (!addresses.ok()) return {nullptr, addresses.error};
  ErrorCode error = CodeOf(Error::kNoAddress);
  for (const ADDRINFOW* address = addresses.value.get(); address != nullptr; address = address->ai_next) {
    if (Clock::now() >= deadline) return {nullptr, CodeOf(Error::kTimedOut)};
    Result<OwnedSocket> connected = ConnectOne(*address, deadline);
    if (!connected.ok()) {
      error = connected.error;
      continue;
    }
    auto state = std::make_unique<State>();
    state->socket = std::move(connected.value);
    state->network.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    state->interrupted.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->network.valid() || !state->interrupted.valid()) {
      return {nullptr, static_cast<ErrorCode>(::GetLastError())};
    }
    if (::WSAEventSelect(state->socket.get(), state->network.get(), FD_READ | FD_CLOSE) != 0) {
      return {nullptr, LastSocketError()};
    }
    return {std::make_unique<Socket>(std::move(state)), 0};
  }
  return {nullptr, error};
}

Socket::Socket(std::unique_ptr<State> state) : state_(std::move(state)) {}

Socket::~Socket() = default;

Socket::Waited Socket::WaitReadable(const Deadline& deadline, const StopSignal* stop) const {
  State& state = *state_;
  {
    const std::lock_guard lock(state.mu);
    if (state.closed) return {Ready::kReadable, 0};
  }
  std::array<HANDLE, 3> ends{state.network.get(), state.interrupted.get(), nullptr};
  DWORD count = 2;
  if (stop != nullptr) ends[count++] = stop->state().event.get();
  const int timeout = PollTimeout(deadline);
  const DWORD woken =
      ::WaitForMultipleObjects(count, ends.data(), FALSE, timeout < 0 ? INFINITE : static_cast<DWORD>(timeout));
  if (woken == WAIT_TIMEOUT) return {Ready::kTimedOut, 0};
  if (woken == WAIT_OBJECT_0 + 1) return {Ready::kReadable, 0};  // interrupted: its end is read next
  if (woken == WAIT_OBJECT_0 + 2) return {Ready::kStopped, 0};
  if (woken != WAIT_OBJECT_0) return {Ready::kFailed, static_cast<ErrorCode>(::GetLastError())};
  WSANETWORKEVENTS events{};
  // Resets the event; a receive that leaves bytes sets it again.
  if (::WSAEnumNetworkEvents(state.socket.get(), state.network.get(), &events) != 0) {
    return {Ready::kFailed, LastSocketError()};
  }
  if ((events.lNetworkEvents & FD_CLOSE) != 0) {
    const std::lock_guard lock(state.mu);
    state.closed = true;
  }
  // A network event with nothing to read (a stale one) is a wait that
  // ends early: the caller looks and waits again.
  return {Ready::kReadable, 0};
}

Socket::Received Socket::Receive(std::span<std::byte> into) const {
  if (::WaitForSingleObject(state_->interrupted.get(), 0) == WAIT_OBJECT_0) return {};  // its end
  const int n = ::recv(state_->socket.get(), reinterpret_cast<char*>(into.data()),
                       static_cast<int>(std::min<std::size_t>(into.size(), 1U << 20U)), 0);
  if (n >= 0) return {.count = static_cast<std::size_t>(n)};
  const ErrorCode error = LastSocketError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return {.again = true};
  return {.error = error};
}

std::optional<std::size_t> Socket::SendSome(std::string_view bytes) const {
  const int n =
      ::send(state_->socket.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1U << 20U)), 0);
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

Result<std::size_t> Socket::SendAll(std::string_view bytes, const Deadline& deadline) const {
  const SOCKET socket = state_->socket.get();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (::WaitForSingleObject(state_->interrupted.get(), 0) == WAIT_OBJECT_0) return {sent, CodeOf(Error::kHungUp)};
    const int n =
        ::send(socket, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1U << 20U)), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    const ErrorCode error = LastSocketError();
    if (n < 0 && error != WSAEWOULDBLOCK && error != WSAEINTR) return {sent, ConnectedError(error)};
    // In slices, so that an interrupt is seen soon.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    const int left = PollTimeout(deadline);
    timeval limit = TimevalOf(left < 0 ? 100 : std::min(left, 100));
    const int ready = ::select(0, nullptr, &writable, nullptr, &limit);
    if (ready < 0) return {sent, ConnectedError(LastSocketError())};
    if (ready == 0 && left == 0) return {sent, CodeOf(Error::kTimedOut)};
  }
  return {sent, 0};
}

Result<std::optional<std::size_t>> Socket::Unsent() const { return {std::nullopt, 0}; }

std::optional<std::chrono::microseconds> Socket::RoundTrip() const {
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (::WSAIoctl(state_->socket.get(), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                 nullptr) != 0 ||
      returned < sizeof info) {
    return std::nullopt;
  }
  return std::chrono::microseconds(info.RttUs);
}

// Windows sets no acknowledgement at a time: its delayed ones wait at most
// 200 ms, and a frame does not wait for them (Nagle is off).
void Socket::AckAtOnce() const {}

void Socket::EndSending() const { ::shutdown(state_->socket.get(), SD_SEND); }

void Socket::Interrupt() const {
  ::shutdown(state_->socket.get(), SD_BOTH);
  ::SetEvent(state_->interrupted.get());
}

}  // namespace kalimbor::comm::net
