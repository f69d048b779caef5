// The system calls of the network backend, each with a deadline: name
// look-up, connect and sending.
// Any thread.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "comm/comm.h"

namespace kalimbor::comm::net {

// What a call on a connection that is gone fails with: what a tty that has
// hung up fails with (Error::kHungUp).
inline constexpr ErrorCode kHungUp = EIO;

// The milliseconds poll() may wait until `deadline` (-1: no limit, 0: past).
int PollTimeout(const Deadline& deadline);

// The one switch from a socket's errno, once connected, to what the comm
// layer reports: a peer that is gone reads like a device pulled out.
ErrorCode ConnectedError(int error);

// A connected, non-blocking TCP socket to HOST:PORT, trying each address in
// turn until `deadline`. Fails with ENXIO for a name no address is known
// for, ETIMEDOUT when time ran out, else the last connect's errno
// (ECONNREFUSED, EHOSTUNREACH, ...).
Result<base::UniqueFd> Connect(const std::string& host, std::uint16_t port, Clock::time_point deadline);

// Sends all of `bytes`. value: how many were taken, also on failure.
Result<std::size_t> SendAll(int socket, std::string_view bytes, const Deadline& deadline);

}  // namespace kalimbor::comm::net
