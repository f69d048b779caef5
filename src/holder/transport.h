// The holder's transport, as the server sees it: a listener that hands
// over connected clients, and each client's connection, with what the
// protocol asks of them. The server's logic is the same everywhere; each
// platform's file makes these (transport_posix.cpp: a Unix socket;
// transport_win32.cpp: a named pipe). The thread of the server's loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/native_handle.h"

namespace kalimbor::holder::transport {

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  // Ready while Read() has something to hand over (bytes, the end).
  [[nodiscard]] virtual base::NativeHandle ReadHandle() const = 0;

  struct Got {
    std::size_t count = 0;
    bool again = false;   // nothing there now
    bool ended = false;   // the peer sends no more
    bool failed = false;  // the connection broke
  };
  [[nodiscard]] virtual Got Read(std::span<char> into) = 0;
  // `line` and its end, at once or not at all (a peer whose room is taken
  // by answers it has not read).
  [[nodiscard]] virtual bool SendLine(const std::string& line) = 0;
  // Whether an answer would be taken now.
  [[nodiscard]] virtual bool HasRoom() const = 0;
  // Whether the peer has gone altogether, not only ended its sending.
  [[nodiscard]] virtual bool Gone() const = 0;
  // Whether the peer is this user's program, or one of `group`'s where a
  // group is admitted.
  [[nodiscard]] virtual bool Admitted(std::optional<std::uint32_t> group) const = 0;
};

class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  virtual ~Listener() = default;

  // Ready while a client waits to be taken.
  [[nodiscard]] virtual base::NativeHandle Handle() const = 0;

  struct Accepted {
    std::unique_ptr<Connection> connection;  // or none
    // Out of resources (descriptors, instances): try again in a moment.
    bool out_of_resources = false;
  };
  [[nodiscard]] virtual Accepted Accept() = 0;
};

struct Listening {
  std::unique_ptr<Listener> listener;
  int error = 0;     // the platform's number
  std::string what;  // the failed step
};

// Listens at `path` for this user (and `group`, where the platform has
// groups), replacing what a killed holder left there; fails with the
// platform's number for "a live holder listens there already" (EADDRINUSE;
// ERROR_ALREADY_EXISTS on Windows), among others.
Listening Listen(const std::string& path, std::optional<std::uint32_t> group);

// Removes what listening left at `path` (a Unix socket's file).
void Unlisten(const std::string& path);

// Which of `connections` have gone altogether, in one look where the
// platform can.
std::vector<bool> GoneOf(const std::vector<const Connection*>& connections);

}  // namespace kalimbor::holder::transport
