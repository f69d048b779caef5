// The RFC 2217 and raw TCP servers the tests start on 127.0.0.1 and a free
// port, each serving one device: Debian's ser2net, in the foreground from a
// configuration given inline, and the example server that Debian's
// python3-serial ships. Each is ended by its PID. The test's thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kalimbor::testing {

class Ser2net {
 public:
  enum class Kind { kRfc2217, kRaw };

  // Serves `device` (9600 8N1) with `preload` (may be empty) preloaded into
  // the server. Throws std::runtime_error when it does not listen within a
  // few seconds.
  Ser2net(const std::string& device, Kind kind, const std::string& preload);
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // rfc2217://127.0.0.1:N or socket://127.0.0.1:N.
  [[nodiscard]] std::string Name() const;
  // SIGKILL, and waits for its end.
  void Kill();

 private:
  Kind kind_;
  std::string pid_dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// python3-serial's examples/rfc2217_server.py, from a copy of the test's own
// whose bind is to 127.0.0.1 (the example binds to every address). It
// serves one client at a time, and after a client leaves it takes up to
// 3 s to accept the next: its reader waits out a 3 s serial time-out.
class PyserialServer {
 public:
  // Serves `device` with `preload` (may be empty) preloaded into Python;
  // the device needs modem lines. Throws std::runtime_error when it does
  // not listen within a few seconds.
  PyserialServer(const std::string& device, const std::string& preload);
  ~PyserialServer();
  PyserialServer(const PyserialServer&) = delete;
  PyserialServer& operator=(const PyserialServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // rfc2217://127.0.0.1:N.
  [[nodiscard]] std::string Name() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Whether process `pid` listens on 127.0.0.1:`port` now.
bool Listening(std::uint16_t port, pid_t pid);

// A port on 127.0.0.1 the kernel had free a moment ago; throws if none.
std::uint16_t FreePort();

}  // namespace kalimbor::testing
