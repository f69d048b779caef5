// Reaches the backends of the comm layer through one CommApi: each device
// path goes to the first backend that claims it, and the router gives out
// handles of its own, so the handles of two backends never clash. Any
// thread; no call holds the router's lock while its backend works.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "comm/comm.h"

namespace kalimbor::comm {

class Router final : public CommApi {
 public:
  // Whether a backend opens `path`. Any thread.
  using Claim = std::function<bool(std::string_view path)>;
  struct Backend {
    Claim claims;
    CommApi* api = nullptr;  // not owned; outlives the router
  };

  // Asked in this order. A path that none claims names no device.
  explicit Router(std::vector<Backend> backends);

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
  struct Route {
    CommApi* api = nullptr;
    Handle inner = kInvalidHandle;
  };
  // The route of an open handle; api is null for any other.
  Route Find(Handle handle) const;

  const std::vector<Backend> backends_;
  mutable std::mutex mu_;
  std::map<Handle, Route> routes_;
  Handle next_ = 1;
};

}  // namespace kalimbor::comm
