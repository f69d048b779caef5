// Placeholder until the POSIX backend lands.
#include "serial/comm_posix.h"

#include <cerrno>

namespace kalimbor::comm {

struct PosixComm::PortState {};

std::string PosixComm::DefaultDeviceMap(std::string_view) { return {}; }
PosixComm::PosixComm() : device_map_(&PosixComm::DefaultDeviceMap) {}
PosixComm::~PosixComm() = default;
void PosixComm::SetDeviceMap(DeviceMap map) { device_map_ = std::move(map); }
Result<Handle> PosixComm::CreateFile(std::string_view) { return {kInvalidHandle, ENOSYS}; }
Status PosixComm::SetupComm(Handle, std::uint32_t, std::uint32_t) { return {ENOSYS}; }
Status PosixComm::SetCommState(Handle, const Dcb&) { return {ENOSYS}; }
Status PosixComm::SetCommTimeouts(Handle, const CommTimeouts&) { return {ENOSYS}; }
Status PosixComm::EscapeCommFunction(Handle, std::uint32_t) { return {ENOSYS}; }
Status PosixComm::PurgeComm(Handle, std::uint32_t) { return {ENOSYS}; }
Result<std::size_t> PosixComm::WriteFile(Handle, std::span<const std::byte>) { return {0, ENOSYS}; }
void PosixComm::CloseHandle(Handle) {}
Status PosixComm::SetCommMask(Handle, std::uint32_t) { return {ENOSYS}; }
Result<std::uint32_t> PosixComm::GetCommModemStatus(Handle) { return {0, ENOSYS}; }
Result<CommErrors> PosixComm::ClearCommError(Handle) { return {{}, ENOSYS}; }
PosixComm::PortState* PosixComm::Find(Handle) { return nullptr; }

CommApi& PlatformComm() {
  static PosixComm comm;
  return comm;
}
ErrorCode TimeoutError() { return ETIMEDOUT; }

}  // namespace kalimbor::comm
