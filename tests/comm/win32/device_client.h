// The test program's end of the pretend device (tests/support/wine/
// com_device.cpp), which plays the display on COM1: one command a line over
// TCP on 127.0.0.1, where KALIMBOR_COM_DEVICE says. Test thread only.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::testing {

class DeviceClient {
 public:
  // Connects; a failure is the test's (ADD_FAILURE), and every command then
  // answers "".
  DeviceClient();
  DeviceClient(const DeviceClient&) = delete;
  DeviceClient& operator=(const DeviceClient&) = delete;
  ~DeviceClient();

  // The device's answer to `command`, within 30 s; "" when none came.
  std::string Ask(std::string_view command);

  // What the port sent, up to `most` bytes, once nothing more comes for
  // `quiet_ms`.
  std::vector<std::byte> Read(std::size_t most, int quiet_ms = 300);
  // The device's DSR level.
  void SetDsr(bool on);

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::string pending_;
};

std::vector<std::byte> Bytes(std::initializer_list<unsigned char> values);
std::string Hex(std::span<const std::byte> bytes);

}  // namespace kalimbor::testing
