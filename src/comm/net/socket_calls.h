// The system calls of the network backend, each with a deadline: name
// look-up, connect, waiting, receiving and sending. Each platform's file
// makes them (socket_calls_posix.cpp, socket_calls_win32.cpp), so that the
// connection above is the same everywhere; what a platform lacks is
// optional, and said where it is asked for. Any thread, as each says.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comm/comm.h"

namespace kalimbor::comm::net {

// The milliseconds a wait may take until `deadline` (-1: no limit, 0:
// past), at most a minute: longer waits come round again.
int PollTimeout(const Deadline& deadline);

// The one switch from a socket's error, once connected, to what the comm
// layer reports: a peer that is gone reads like a device pulled out
// (Error::kHungUp); only a lack of memory keeps its own number.
ErrorCode ConnectedError(ErrorCode error);

// What ends the event wait on a connection beside the socket: set once,
// it stays set. Any thread.
class StopSignal {
 public:
  // Fails with the platform's error when it has none left.
  static Result<std::unique_ptr<StopSignal>> Make();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal();
  void Set();

  struct State;  // the platform's own
  explicit StopSignal(std::unique_ptr<State> state);
  [[nodiscard]] const State& state() const { return *state_; }

 private:
  const std::unique_ptr<State> state_;
};

// A connected TCP socket, closed when it goes. Its calls may come from
// any thread; Interrupt() may come while another thread waits or sends.
class Socket {
 public:
  // A connected, non-blocking socket to HOST:PORT, trying each address in
  // turn until `deadline`, with Nagle off and keep-alive on where the
  // platform has them. Fails with Error::kNoAddress for a name no address
  // is known for, Error::kLookUpFailed when the name server gives no
  // answer now, Error::kTimedOut when time ran out, else the last
  // connect's error (refused, unreachable, ...).
  static Result<std::unique_ptr<Socket>> Connect(const std::string& host, std::uint16_t port,
                                                 Clock::time_point deadline);

  enum class Ready { kReadable, kTimedOut, kStopped, kFailed };
  struct Waited {
    Ready ready = Ready::kFailed;
    ErrorCode error = 0;  // kFailed: why
  };
  // Until bytes or the peer's end can be read, `stop` is set, or
  // `deadline`. Readable at once once interrupted.
  [[nodiscard]] Waited WaitReadable(const Deadline& deadline, const StopSignal* stop) const;

  struct Received {
    std::size_t count = 0;  // 0, with no error and not `again`: the peer's end
    bool again = false;     // nothing there now
    ErrorCode error = 0;
  };
  // What is there now, without waiting.
  [[nodiscard]] Received Receive(std::span<std::byte> into) const;

  // Sends what the socket takes now, without waiting; how many bytes, or
  // nullopt when it failed or took none.
  [[nodiscard]] std::optional<std::size_t> SendSome(std::string_view bytes) const;
  // Sends all of `bytes`. value: how many were taken, also on failure;
  // Error::kTimedOut at the deadline.
  [[nodiscard]] Result<std::size_t> SendAll(std::string_view bytes, const Deadline& deadline) const;

  // The bytes sent and not yet acknowledged by the peer. nullopt where the
  // platform cannot tell (Windows): they count as gone.
  [[nodiscard]] Result<std::optional<std::size_t>> Unsent() const;
  // The connection's smoothed round trip, where the platform tells it.
  [[nodiscard]] std::optional<std::chrono::microseconds> RoundTrip() const;
  // Our acknowledgement of what came goes at once, not up to 40 ms later,
  // where the platform lets it be asked for.
  void AckAtOnce() const;

  // Our half ends after what was sent.
  void EndSending() const;
  // Both halves end, and every wait on the socket returns.
  void Interrupt() const;

  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  struct State;  // the platform's own
  explicit Socket(std::unique_ptr<State> state);

 private:
  const std::unique_ptr<State> state_;
};

}  // namespace kalimbor::comm::net
