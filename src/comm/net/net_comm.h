// The network backend of the comm layer: serial ports that a server on the
// network offers, named rfc2217://HOST:PORT (telnet with the COM-PORT
// option: settings, lines and purges travel to the server) or
// socket://HOST:PORT (raw TCP: the bytes only, the server's own settings
// hold, no modem lines). A server that serves one client at a time and
// turns another away is this backend's exclusive use. Any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "comm/comm.h"
#include "comm/net/connection.h"

namespace kalimbor::comm::net {

class NetComm final : public CommApi {
 public:
  explicit NetComm(Limits limits = {});
  ~NetComm() override;
  NetComm(const NetComm&) = delete;
  NetComm& operator=(const NetComm&) = delete;

  // Whether a device path ("\\.\rfc2217://...") is this backend's, well
  // formed or not: a broken one fails at open with EINVAL.
  static bool Claims(std::string_view device_path);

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
  WaitResult WaitCommEvent(Handle handle, WaitStop& stop) override;

 private:
  // The open connection of `handle`, or null.
  std::shared_ptr<Connection> Find(Handle handle) const;

  const Limits limits_;
  mutable std::mutex mu_;
  std::map<Handle, std::shared_ptr<Connection>> open_;
  Handle next_ = 1;
};

}  // namespace kalimbor::comm::net
