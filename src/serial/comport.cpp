#include "serial/comport.h"

#include <algorithm>
#include <span>
#include <utility>

namespace kalimbor::serial {

namespace {

[[noreturn]] void Fail(ComText text, comm::ErrorCode error) { throw EComPort(error, ComMessage(text, error)); }

void Check(comm::Status status, ComText text) {
  if (!status.ok()) Fail(text, status.error);
}

void Raise(const std::function<void()>& event) {
  if (event) event();
}

}  // namespace

ComHandle& ComHandle::operator=(ComHandle&& other) noexcept {
  if (this != &other) {
    reset();
    comm_ = std::exchange(other.comm_, nullptr);
    handle_ = std::exchange(other.handle_, comm::kInvalidHandle);
  }
  return *this;
}

void ComHandle::reset() {
  if (valid()) comm_->CloseHandle(std::exchange(handle_, comm::kInvalidHandle));
}

std::string DevicePath(std::string_view port_name) {
  std::string path = R"(\\.\)";
  path += port_name;
  return path;
}

TComPort::TComPort(comm::CommApi& comm) : comm_(comm) {}

TComPort::~TComPort() {
  // Links first: a control must not reach a component that is going away.
  for (TComLink* link : std::vector<TComLink*>(links_)) {
    if (link->OnPortReleased) link->OnPortReleased();
  }
  handle_.reset();
}

void TComPort::SetPort(std::string name) {
  if (name == port_) return;
  port_ = std::move(name);
  if (connected_) {
    Close();
    Open();
  }
}

void TComPort::Open() {
  if (connected_) return;
  Raise(OnBeforeOpen);
  const comm::Result<comm::Handle> opened = comm_.CreateFile(DevicePath(port_));
  if (!opened.ok()) Fail(ComText::kUnableToOpen, opened.error);
  // Held locally until the settings are in: a failure below closes it again.
  ComHandle handle(comm_, opened.value);
  ApplySettings(handle.get());
  handle_ = std::move(handle);
  connected_ = true;

  NotifyLinks(&TComLink::OnConn, true);
  Raise(OnAfterOpen);
  ReadLinesForLinks();
}

void TComPort::ApplySettings(comm::Handle handle) {
  Check(comm_.SetupComm(handle, Settings.Buffer.InputSize, Settings.Buffer.OutputSize), ComText::kSetupCommFailed);
  Check(comm_.SetCommState(handle, BuildDcb(Settings)), ComText::kSetCommStateFailed);
  Check(comm_.SetCommTimeouts(handle, BuildTimeouts(Settings.Timeouts)), ComText::kSetCommTimeoutsFailed);
}

void TComPort::ReadLinesForLinks() {
  // A fresh reading for each line, so every line shows its level as of now.
  const auto read_line = [this](std::uint32_t mask) {
    const comm::Result<std::uint32_t> status = comm_.GetCommModemStatus(handle_.get());
    if (!status.ok()) Fail(ComText::kGetCommModemStatusFailed, status.error);
    return (status.value & mask) != 0;
  };
  SendLineLevel(&TComLink::OnCTSSignal, OnCTSChange, read_line(comm::MS_CTS_ON));
  SendLineLevel(&TComLink::OnDSRSignal, OnDSRChange, read_line(comm::MS_DSR_ON));
  SendLineLevel(&TComLink::OnRLSDSignal, OnRLSDChange, read_line(comm::MS_RLSD_ON));
}

void TComPort::SendLineLevel(std::function<void(bool)> TComLink::*slot, const std::function<void(bool)>& event,
                             bool on) {
  NotifyLinks(slot, on);
  if (event) event(on);
}

void TComPort::Close() {
  if (!connected_) return;
  NotifyLinks(&TComLink::OnCTSSignal, false);
  NotifyLinks(&TComLink::OnDSRSignal, false);
  NotifyLinks(&TComLink::OnRLSDSignal, false);
  for (const auto* event : {&OnCTSChange, &OnDSRChange, &OnRLSDChange}) {
    if (*event) (*event)(false);
  }
  Raise(OnBeforeClose);

  Check(comm_.PurgeComm(handle_.get(), comm::PURGE_TXABORT | comm::PURGE_RXABORT), ComText::kPurgeCommFailed);
  handle_.reset();
  connected_ = false;

  NotifyLinks(&TComLink::OnConn, false);
  Raise(OnAfterClose);
}

void TComPort::SetRTS(bool on) {
  Check(comm_.EscapeCommFunction(handle_.get(), on ? comm::SETRTS : comm::CLRRTS), ComText::kEscapeCommFunctionFailed);
}

void TComPort::PurgeInput() { Check(comm_.PurgeComm(handle_.get(), comm::PURGE_RXCLEAR), ComText::kPurgeCommFailed); }

std::size_t TComPort::Write(std::string_view bytes) {
  // With no handle the comm layer refuses the call, so nothing reaches any
  // device and the failure reads like every other failed write.
  const comm::Result<std::size_t> written = comm_.WriteFile(handle_.get(), std::as_bytes(std::span(bytes)));
  if (!written.ok()) Fail(ComText::kWriteFileFailed, written.error);
  NotifyLinks(&TComLink::OnTxActivity);
  return written.value;
}

void TComPort::RegisterLink(TComLink* link) {
  if (link != nullptr && std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TComPort::UnRegisterLink(TComLink* link) { std::erase(links_, link); }

template <typename... Args>
void TComPort::NotifyLinks(std::function<void(Args...)> TComLink::*slot, Args... args) {
  // A copy: a link may unregister itself while it is notified.
  for (TComLink* link : std::vector<TComLink*>(links_)) {
    if (const auto& callback = link->*slot) callback(args...);
  }
}

}  // namespace kalimbor::serial
