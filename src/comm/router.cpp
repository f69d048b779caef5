#include "comm/router.h"

#include <system_error>
#include <utility>

namespace kalimbor::comm {

namespace {

// The router has no device of its own to ask, so it speaks in the standard
// library's numbers, which are the platform's own on POSIX.
constexpr ErrorCode Errc(std::errc error) { return static_cast<ErrorCode>(error); }
constexpr ErrorCode kBadHandle = Errc(std::errc::bad_file_descriptor);

}  // namespace

Router::Router(std::vector<Backend> backends) : backends_(std::move(backends)) {}

Router::Route Router::Find(Handle handle) const {
  const std::lock_guard lock(mu_);
  const auto found = routes_.find(handle);
  return found == routes_.end() ? Route{} : found->second;
}

Result<Handle> Router::CreateFileA(std::string_view path) {
  for (const Backend& backend : backends_) {
    if (!backend.claims(path)) continue;
    const Result<Handle> opened = backend.api->CreateFileA(path);
    if (!opened.ok()) return {kInvalidHandle, opened.error};
    try {
      const std::lock_guard lock(mu_);
      const Handle handle = next_++;
      routes_.emplace(handle, Route{backend.api, opened.value});
      return {handle, 0};
    } catch (...) {
      // No route to it: the device must not stay held.
      backend.api->CloseHandle(opened.value);
      return {kInvalidHandle, Errc(std::errc::not_enough_memory)};
    }
  }
  return {kInvalidHandle, Errc(std::errc::no_such_file_or_directory)};
}

void Router::CloseHandle(Handle handle) {
  Route route;
  {
    const std::lock_guard lock(mu_);
    auto node = routes_.extract(handle);
    if (node.empty()) return;
    route = node.mapped();
  }
  route.api->CloseHandle(route.inner);
}

Status Router::SetupComm(Handle handle, std::uint32_t in_queue, std::uint32_t out_queue) {
  const Route r = Find(handle);
  return r.api == nullptr ? Status{kBadHandle} : r.api->SetupComm(r.inner, in_queue, out_queue);
}

Status Router::SetCommState(Handle handle, const Dcb& dcb) {
  const Route r = Find(handle);
  return r.api == nullptr ? Status{kBadHandle} : r.api->SetCommState(r.inner, dcb);
}

Status Router::SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) {
  const Route r = Find(handle);
  return r.api == nullptr ? Status{kBadHandle} : r.api->SetCommTimeouts(r.inner, timeouts);
}

Status Router::EscapeCommFunction(Handle handle, EscapeFunction function) {
  const Route r = Find(handle);
  return r.api == nullptr ? Status{kBadHandle} : r.api->EscapeCommFunction(r.inner, function);
}

Status Router::PurgeComm(Handle handle, std::uint32_t flags) {
  const Route r = Find(handle);
  return r.api == nullptr ? Status{kBadHandle} : r.api->PurgeComm(r.inner, flags);
}

Result<std::size_t> Router::WriteFile(Handle handle, std::span<const std::byte> bytes) {
  const Route r = Find(handle);
  return r.api == nullptr ? Result<std::size_t>{0, kBadHandle} : r.api->WriteFile(r.inner, bytes);
}

Status Router::SetCommMask(Handle handle, std::uint32_t mask) {
  const Route r = Find(handle);
  return r.api == nullptr ? Status{kBadHandle} : r.api->SetCommMask(r.inner, mask);
}

Result<std::uint32_t> Router::GetCommModemStatus(Handle handle) {
  const Route r = Find(handle);
  return r.api == nullptr ? Result<std::uint32_t>{0, kBadHandle} : r.api->GetCommModemStatus(r.inner);
}

Result<CommErrors> Router::ClearCommError(Handle handle) {
  const Route r = Find(handle);
  return r.api == nullptr ? Result<CommErrors>{{}, kBadHandle} : r.api->ClearCommError(r.inner);
}

Result<std::shared_ptr<WaitStop>> Router::CreateWaitStop(Handle handle) {
  const Route r = Find(handle);
  return r.api == nullptr ? Result<std::shared_ptr<WaitStop>>{nullptr, kBadHandle} : r.api->CreateWaitStop(r.inner);
}

WaitResult Router::WaitCommEvent(Handle handle, WaitStop& stop) {
  const Route r = Find(handle);
  if (r.api == nullptr) return {WaitOutcome::kFailed, 0, kBadHandle};
  return r.api->WaitCommEvent(r.inner, stop);
}

}  // namespace kalimbor::comm
