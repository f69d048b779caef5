// The POSIX backend of the comm layer: a serial device is a tty opened
// non-blocking; the serial API's values map onto termios and modem ioctls.
// Any thread, as the interface says.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/comm.h"

namespace kalimbor::comm::posix {

class PosixComm final : public CommApi {
 public:
  // Maps a device path of the serial API to a device file; an empty result
  // means "no such device" (ENOENT).
  using DeviceMap = std::function<std::string(std::string_view device_path)>;

  // The default map: "\\.\COMn" (n >= 1, decimal, no leading zero) names
  // /dev/ttyS(n-1); "\\.\" followed by an absolute path names that path
  // (a device file, or a link to one, such as /dev/serial/by-id/...); any
  // other path names nothing.
  static std::string DefaultDeviceMap(std::string_view device_path);

  PosixComm();
  ~PosixComm() override;
  PosixComm(const PosixComm&) = delete;
  PosixComm& operator=(const PosixComm&) = delete;

  // Tests point COM names at pseudo-terminals. Call before any CreateFileA.
  void SetDeviceMap(DeviceMap map);

  Result<Handle> CreateFileA(std::string_view path) override;
  Status SetupComm(Handle handle, std::uint32_t in_queue, std::uint32_t out_queue) override;
  Status SetCommState(Handle handle, const Dcb& dcb) override;
  Status SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) override;
  Status EscapeCommFunction(Handle handle, EscapeFunction function) override;
  Status PurgeComm(Handle handle, std::uint32_t flags) override;
  Result<std::size_t> WriteFile(Handle handle, std::span<const std::byte> bytes) override;
  void CloseHandle(Handle handle) override;
  Status SetCommMask(Handle handle, std::uint32_t mask) override;
  Result<std::uint32_t> GetCommModemStatus(Handle handle) override;
  Result<CommErrors> ClearCommError(Handle handle) override;
  Result<std::shared_ptr<WaitStop>> CreateWaitStop(Handle handle) override;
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

}  // namespace kalimbor::comm::posix
