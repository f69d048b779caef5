// The POSIX backend of the comm layer: a serial device is a tty opened
// non-blocking; the serial API's values map onto termios and modem ioctls.
// Any thread, as the interface says.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "serial/comm.h"

namespace kalimbor::comm {

class PosixComm final : public CommApi {
 public:
  // Maps a device path of the serial API to a device file; an empty result
  // means "no such device" (ENOENT).
  using DeviceMap = std::function<std::string(std::string_view device_path)>;

  // The default map: "\\.\COMn" (n >= 1, decimal, no leading zero) names
  // /dev/ttyS(n-1); any other path names nothing.
  static std::string DefaultDeviceMap(std::string_view device_path);

  PosixComm();
  ~PosixComm() override;
  PosixComm(const PosixComm&) = delete;
  PosixComm& operator=(const PosixComm&) = delete;

  // Tests point COM names at pseudo-terminals. Call before any CreateFile.
  void SetDeviceMap(DeviceMap map);

  Result<Handle> CreateFile(std::string_view path) override;
  Status SetupComm(Handle handle, std::uint32_t in_queue, std::uint32_t out_queue) override;
  Status SetCommState(Handle handle, const Dcb& dcb) override;
  Status SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) override;
  Status EscapeCommFunction(Handle handle, std::uint32_t function) override;
  Status PurgeComm(Handle handle, std::uint32_t flags) override;
  Result<std::size_t> WriteFile(Handle handle, std::span<const std::byte> bytes) override;
  void CloseHandle(Handle handle) override;
  Status SetCommMask(Handle handle, std::uint32_t mask) override;
  Result<std::uint32_t> GetCommModemStatus(Handle handle) override;
  Result<CommErrors> ClearCommError(Handle handle) override;
  std::unique_ptr<WaitStop> CreateWaitStop() override;
  // Modem lines: TIOCMIWAIT where the driver notifies, TIOCMGET every 20 ms
  // where it only reports levels, nothing but the stop where it has none.
  WaitResult WaitCommEvent(Handle handle, WaitStop& stop) override;

 private:
  struct PortState;
  // Looks up the state of an open handle; the caller holds mu_. nullptr for
  // a handle that is not open.
  PortState* Find(Handle handle);

  DeviceMap device_map_;
  std::mutex mu_;
  std::map<Handle, PortState> ports_;
};

// The termios a device control block asks for, built on `current` (what the
// device has now): raw, with every field of the block applied, or EINVAL for
// a value Linux cannot honour. Touches no device; SetCommState uses it to
// refuse a block before anything changes.
Result<termios> TermiosFromDcb(const Dcb& dcb, const termios& current);

// The end of a write: waits until `held_by_driver` reads 0 (success) or
// `deadline` passes (ETIMEDOUT, with value = `taken` less what the driver
// still holds), pausing about as long as the line needs for what is left.
// A failed reading fails the write with its error. Calling thread.
Result<std::size_t> WaitUntilSent(const std::function<Result<std::size_t>()>& held_by_driver, std::size_t taken,
                                  std::optional<std::chrono::steady_clock::time_point> deadline,
                                  std::chrono::nanoseconds byte_time);

}  // namespace kalimbor::comm
