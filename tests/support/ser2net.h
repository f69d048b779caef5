// Debian's ser2net, started in the foreground by a test: one connection on
// 127.0.0.1 and a free port, serving one device, from a configuration
// given inline. Ended by its PID. The test's thread.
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

// Whether process `pid` listens on 127.0.0.1:`port` now.
bool Listening(std::uint16_t port, pid_t pid);

}  // namespace kalimbor::testing
