// Pseudo-terminals for the comm layer's tests: the test holds the master
// and plays the device; the code under test opens the slave like a serial
// port. Used from the test's thread; a Pty is not shared between threads.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace kalimbor::testing {

// Long enough for any loaded machine; only reached when something is wrong.
inline constexpr std::chrono::milliseconds kPatience{5000};

class Pty {
 public:
  // Throws std::system_error when the system has no pseudo-terminals left.
  Pty();

  [[nodiscard]] const std::string& slave_path() const { return slave_path_; }
  [[nodiscard]] int master() const { return master_.get(); }

  // The slave's settings. The kernel answers termios requests on the master
  // for the slave, so this reads them without opening the slave.
  [[nodiscard]] termios SlaveTermios() const;

  // The device sends: all of `bytes`, within kPatience. False if not.
  [[nodiscard]] bool Send(std::span<const std::byte> bytes) const;

  // What the slave sent: reads until `count` bytes arrived or `limit`
  // passed, and returns what came.
  [[nodiscard]] std::vector<std::byte> Receive(std::size_t count, std::chrono::milliseconds limit = kPatience) const;

  // Reads until nothing more arrives for `quiet`.
  [[nodiscard]] std::vector<std::byte> ReceiveUntilQuiet(std::chrono::milliseconds quiet) const;

  // The device vanishes: its slave hangs up.
  void CloseMaster() { master_.reset(); }

 private:
  base::UniqueFd master_;
  std::string slave_path_;
};

std::vector<std::byte> Bytes(std::initializer_list<unsigned char> values);

// Polls `condition` until it holds or `limit` passes; returns its last value.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);

}  // namespace kalimbor::testing
