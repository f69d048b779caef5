#include "comm/net/net_comm.h"

#include <cerrno>

#include "comm/net/socket_calls.h"
#include "comm/net_name.h"

namespace kalimbor::comm::net {

namespace {

constexpr std::string_view kDevicePrefix = R"(\\.\)";

std::string_view PortName(std::string_view device_path) {
  if (device_path.starts_with(kDevicePrefix)) device_path.remove_prefix(kDevicePrefix.size());
  return device_path;
}

}  // namespace

NetComm::NetComm(Limits limits) : limits_(limits) {}

NetComm::~NetComm() {
  const std::lock_guard lock(mu_);
  for (auto& [handle, connection] : open_) connection->Shut();
}

bool NetComm::Claims(std::string_view device_path) { return HasNetScheme(PortName(device_path)); }

Result<Handle> NetComm::CreateFileA(std::string_view path) {
  const std::optional<NetName> name = ParseNetName(PortName(path));
  if (!name) return {kInvalidHandle, EINVAL};
  // Into locals first: the handle exists only once the server has agreed.
  Result<base::UniqueFd> socket = Connect(name->host, name->port, Clock::now() + limits_.connect);
  if (!socket.ok()) return {kInvalidHandle, socket.error};
  auto connection = std::make_shared<Connection>(std::move(socket.value), name->protocol, limits_);
  if (const Status opened = connection->Open(); !opened.ok()) {
    connection->Shut();
    return {kInvalidHandle, opened.error};
  }
  const std::lock_guard lock(mu_);
  const Handle handle = next_++;
  open_.emplace(handle, std::move(connection));
  return {handle};
}

std::shared_ptr<Connection> NetComm::Find(Handle handle) const {
  const std::lock_guard lock(mu_);
  const auto found = open_.find(handle);
  return found != open_.end() ? found->second : nullptr;
}

Status NetComm::SetupComm(Handle handle, std::uint32_t /*in_queue*/, std::uint32_t /*out_queue*/) {
  // The queues are the sockets' own.
  return {Find(handle) ? 0 : EBADF};
}

Status NetComm::SetCommState(Handle handle, const Dcb& dcb) {
  const auto connection = Find(handle);
  return connection ? connection->SetState(dcb) : Status{EBADF};
}

Status NetComm::SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) {
  const auto connection = Find(handle);
  if (!connection) return {EBADF};
  connection->SetTimeouts(timeouts);
  return {};
}

Status NetComm::EscapeCommFunction(Handle handle, EscapeFunction function) {
  const auto connection = Find(handle);
  return connection ? connection->Escape(function) : Status{EBADF};
}

Status NetComm::PurgeComm(Handle handle, std::uint32_t flags) {
  const auto connection = Find(handle);
  return connection ? connection->Purge(flags) : Status{EBADF};
}

Result<std::size_t> NetComm::WriteFile(Handle handle, std::span<const std::byte> bytes) {
  const auto connection = Find(handle);
  return connection ? connection->Write(bytes) : Result<std::size_t>{0, EBADF};
}

void NetComm::CloseHandle(Handle handle) {
  std::shared_ptr<Connection> connection;
  {
    const std::lock_guard lock(mu_);
    const auto found = open_.find(handle);
    if (found == open_.end()) return;
    connection = std::move(found->second);
    open_.erase(found);
  }
  connection->Shut();
}

Status NetComm::SetCommMask(Handle handle, std::uint32_t mask) {
  const auto connection = Find(handle);
  return connection ? connection->SetMask(mask) : Status{EBADF};
}

Result<std::uint32_t> NetComm::GetCommModemStatus(Handle handle) {
  const auto connection = Find(handle);
  return connection ? connection->ModemStatus() : Result<std::uint32_t>{0, EBADF};
}

Result<CommErrors> NetComm::ClearCommError(Handle handle) {
  const auto connection = Find(handle);
  return connection ? connection->Errors() : Result<CommErrors>{{}, EBADF};
}

Result<std::shared_ptr<WaitStop>> NetComm::CreateWaitStop(Handle handle) {
  const auto connection = Find(handle);
  return connection ? connection->MakeStop() : Result<std::shared_ptr<WaitStop>>{nullptr, EBADF};
}

WaitResult NetComm::WaitCommEvent(Handle handle, WaitStop& stop) {
  const auto connection = Find(handle);
  if (!connection) return {WaitOutcome::kFailed, 0, EBADF};
  return connection->Wait(stop);
}

}  // namespace kalimbor::comm::net
