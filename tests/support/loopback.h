// A TCP listener of a test's own on 127.0.0.1 and a free port. The test's
// thread.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace kalimbor::testing {

class Listener {
 public:
  // A negative backlog: bound, never listening, so a connect is refused.
  explicit Listener(int backlog = 4) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size), 0) << errno;
    EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0) << errno;
    port_ = ntohs(address.sin_port);
    if (backlog >= 0) {
      EXPECT_EQ(::listen(fd_.get(), backlog), 0) << errno;
    }
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The port name for `scheme` ("rfc2217", "socket"), as the window names it.
  [[nodiscard]] std::string PortName(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  // The device path the component opens for it.
  [[nodiscard]] std::string Name(const char* scheme) const { return std::string("") + PortName(scheme); }
  // The next client, within a few seconds.
  base::UniqueFd Accept() const {
    pollfd watch{fd_.get(), POLLIN, 0};
    if (::poll(&watch, 1, 5000) != 1) return {};
    return base::UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  // For a listener made with backlog 0 that never accepts: clients of its
  // own fill the backlog, and Linux then drops the next connection
  // attempts, so a connect runs out of time without leaving the loopback.
  void FillBacklog() {
    for (int i = 0; i < 2; ++i) {
      base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_in address = Loopback(port_);
      // Non-blocking: it stays in the backlog, done or on its way.
      [[maybe_unused]] const int started =
          ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      queued_.push_back(std::move(client));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  base::UniqueFd fd_;
  std::uint16_t port_ = 0;
  std::vector<base::UniqueFd> queued_;
};

}  // namespace kalimbor::testing
