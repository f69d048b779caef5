#include "serial/comport.h"

#include <algorithm>
#include <span>
#include <utility>

#include "comm/net_name.h"
#include "comm/platform/platform.h"

namespace kalimbor::serial {

namespace {

[[noreturn]] void Fail(ComText text, comm::ErrorCode error) { throw EComPort(error, ComMessage(text, error)); }

void Check(comm::Status status, ComText text) {
  if (!status.ok()) Fail(text, status.error);
}

void Raise(const std::function<void()>& event) {
  if (event) event();
}

PortPlace PlaceOf(const std::string& port) {
  if (comm::HasNetScheme(port)) return PortPlace::kNetwork;
  return comm::platform::IsBuiltInPort(port) ? PortPlace::kBuiltIn : PortPlace::kOther;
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
  ui_thread_.Check("TComPort::~TComPort");
  // Links first: a control must not reach a component that is going away.
  for (TComLink* link : std::vector<TComLink*>(links_)) {
    if (link->OnPortReleased) link->OnPortReleased();
  }
  links_.clear();
  StopThread();
  handle_.reset();
}

void TComPort::SetPort(std::string name) {
  ui_thread_.Check("TComPort::SetPort");
  if (name == port_) return;
  port_ = std::move(name);
  if (connected_) {
    Close();
    Open();
  }
}

void TComPort::Open() {
  ui_thread_.Check("TComPort::Open");
  if (connected_) return;
  if (!delivering_) retired_.reset();
  Raise(OnBeforeOpen);
  // Everything the calls need is taken here, so that they may run on
  // another thread while this one waits.
  const std::string name = port_;
  const std::string path = DevicePath(name);
  const comm::Dcb dcb = BuildDcb(Settings);
  const comm::CommTimeouts timeouts = BuildTimeouts(Settings.Timeouts);
  const TComBuffer buffer = Settings.Buffer;
  comm::Result<comm::Handle> opened{comm::kInvalidHandle, 0};
  comm::Status setup;
  comm::Status state;
  comm::Status timed;
  const auto open_and_set = [&] {
    opened = comm_.CreateFileA(path);
    if (!opened.ok()) return;
    setup = comm_.SetupComm(opened.value, buffer.InputSize, buffer.OutputSize);
    if (!setup.ok()) return;
    state = comm_.SetCommState(opened.value, dcb);
    if (!state.ok()) return;
    timed = comm_.SetCommTimeouts(opened.value, timeouts);
  };
  if (blocking_call_) {
    blocking_call_(name, open_and_set);
  } else {
    open_and_set();
  }
  if (!opened.ok()) {
    throw EComPort(opened.error, ComMessage(ComText::kUnableToOpen, opened.error),
                   OpenFailureHint(opened.error, PlaceOf(name)));
  }
  // Held locally until the settings are in: a failure below closes it again.
  ComHandle handle(comm_, opened.value);
  Check(setup, ComText::kSetupCommFailed);
  Check(state, ComText::kSetCommStateFailed);
  Check(timed, ComText::kSetCommTimeoutsFailed);
  handle_ = std::move(handle);
  connected_ = true;
  opened_on_ = name;

  if (Settings.Events != 0) {
    thread_ = std::make_unique<TComThread>(
        comm_, handle_.get(), Settings.Events, [this](std::uint32_t events) { return Deliver(events); },
        [this] { LineLost(); });
  }
  NotifyLinks(&TComLink::OnConn, true);
  Raise(OnAfterOpen);
  ReadLinesForLinks();
}

void TComPort::ReadLinesForLinks() {
  // A fresh reading for each line, so every line shows its level as of now.
  const auto read_line = [this](std::uint32_t mask) { return (ModemStatus() & mask) != 0; };
  SendLineLevel(&TComLink::OnCTSSignal, OnCTSChange, read_line(comm::kMsCtsOn));
  SendLineLevel(&TComLink::OnDSRSignal, OnDSRChange, read_line(comm::kMsDsrOn));
  SendLineLevel(&TComLink::OnRLSDSignal, OnRLSDChange, read_line(comm::kMsRlsdOn));
}

std::uint32_t TComPort::ModemStatus() {
  ui_thread_.Check("TComPort::ModemStatus");
  const comm::Result<std::uint32_t> status = comm_.GetCommModemStatus(handle_.get());
  if (!status.ok()) Fail(ComText::kGetCommModemStatusFailed, status.error);
  return status.value;
}

void TComPort::SendLineLevel(std::function<void(bool)> TComLink::*slot, const std::function<void(bool)>& event,
                             bool on) {
  NotifyLinks(slot, on);
  if (event) event(on);
}

void TComPort::StopThread() {
  if (!thread_) return;
  thread_->Stop();
  // Inside a delivery the thread object is still on the stack below us.
  if (delivering_) {
    retired_ = std::move(thread_);
  } else {
    thread_.reset();
  }
}

void TComPort::Close() {
  ui_thread_.Check("TComPort::Close");
  if (!connected_) return;
  // From here on a delivery would undo what the lamps are told below.
  if (thread_) thread_->Mute(true);
  DarkenLines();
  Raise(OnBeforeClose);

  // A device that has hung up has nothing left to purge, and refusing the
  // close would keep the port open on it for good.
  if (const comm::Status purged = comm_.PurgeComm(handle_.get(), comm::kPurgeTxAbort | comm::kPurgeRxAbort);
      !purged.ok() && purged.error != comm::kHungUp) {
    if (thread_) thread_->Mute(false);  // still open: the lamps follow the line again
    Fail(ComText::kPurgeCommFailed, purged.error);
  }
  StopThread();  // waits for its end
  handle_.reset();
  connected_ = false;
  opened_on_.clear();

  NotifyLinks(&TComLink::OnConn, false);
  Raise(OnAfterClose);
}

void TComPort::DarkenLines() {
  NotifyLinks(&TComLink::OnCTSSignal, false);
  NotifyLinks(&TComLink::OnDSRSignal, false);
  NotifyLinks(&TComLink::OnRLSDSignal, false);
  for (const auto* event : {&OnCTSChange, &OnDSRChange, &OnRLSDChange}) {
    if (*event) (*event)(false);
  }
}

void TComPort::LineLost() noexcept {
  ui_thread_.Check("TComPort::LineLost");
  // The thread that tells us is on the stack below, as in a delivery.
  const bool was_delivering = std::exchange(delivering_, true);
  try {
    // The lines can no longer be followed: no lamp may go on showing a
    // level of a device that is gone. The port stays open until closed.
    if (connected_) DarkenLines();
  } catch (...) {  // an event handler failed; nothing may cross the event loop
  }
  delivering_ = was_delivering;
}

bool TComPort::Deliver(std::uint32_t events) noexcept {
  ui_thread_.Check("TComPort::Deliver");
  const bool was_delivering = std::exchange(delivering_, true);
  const bool ok = DeliverEvents(events);
  delivering_ = was_delivering;
  return ok;
}

bool TComPort::DeliverEvents(std::uint32_t events) noexcept {
  // An event handler may close the port; what is left of the delivery then
  // has nothing to act on.
  const TComThread* const own = thread_.get();
  const auto has = [this, own, events](std::uint32_t event) {
    return (events & event) != 0 && connected_ && thread_.get() == own;
  };
  const auto raise = [](const std::function<void()>& event) {
    if (event) event();
  };
  const auto line = [this](std::uint32_t ms_bit, std::function<void(bool)> TComLink::*slot,
                           const std::function<void(bool)>& event) {
    const comm::Result<std::uint32_t> status = comm_.GetCommModemStatus(handle_.get());
    if (!status.ok()) return false;
    SendLineLevel(slot, event, (status.value & ms_bit) != 0);
    return true;
  };
  try {
    // The fixed order, whatever order the events came in.
    if (has(evError)) {
      const comm::Result<comm::CommErrors> errors = comm_.ClearCommError(handle_.get());
      if (!errors.ok()) return false;
      if (OnError) OnError(errors.value.errors);
    }
    if (has(evRxChar)) {
      const comm::Result<comm::CommErrors> queued = comm_.ClearCommError(handle_.get());
      if (!queued.ok()) return false;
      if (OnRxChar) OnRxChar(queued.value.stat.cbInQue);
    }
    if (has(evTxEmpty)) raise(OnTxEmpty);
    if (has(evBreak)) raise(OnBreak);
    if (has(evRing)) raise(OnRing);
    if (has(evCTS) && !line(comm::kMsCtsOn, &TComLink::OnCTSSignal, OnCTSChange)) return false;
    if (has(evDSR) && !line(comm::kMsDsrOn, &TComLink::OnDSRSignal, OnDSRChange)) return false;
    if (has(evRxFlag)) raise(OnRxFlag);
    if (has(evRLSD) && !line(comm::kMsRlsdOn, &TComLink::OnRLSDSignal, OnRLSDChange)) return false;
    if (has(evRx80Full)) raise(OnRx80Full);
    return true;
  } catch (...) {
    return false;  // an event handler failed; the thread ends quietly
  }
}

void TComPort::SetRTS(bool on) {
  ui_thread_.Check("TComPort::SetRTS");
  Check(comm_.EscapeCommFunction(handle_.get(), on ? comm::EscapeFunction::kSetRts : comm::EscapeFunction::kClrRts),
        ComText::kEscapeCommFunctionFailed);
}

void TComPort::PurgeInput() {
  ui_thread_.Check("TComPort::PurgeInput");
  Check(comm_.PurgeComm(handle_.get(), comm::kPurgeRxClear), ComText::kPurgeCommFailed);
}

std::size_t TComPort::Write(std::string_view bytes) {
  ui_thread_.Check("TComPort::Write");
  // With no handle the comm layer refuses the call, so nothing reaches any
  // device and the failure reads like every other failed write.
  const comm::Result<std::size_t> written = comm_.WriteFile(handle_.get(), std::as_bytes(std::span(bytes)));
  if (!written.ok()) Fail(ComText::kWriteFileFailed, written.error);
  NotifyLinks(&TComLink::OnTxActivity);
  return written.value;
}

void TComPort::RegisterLink(TComLink* link) {
  ui_thread_.Check("TComPort::RegisterLink");
  if (link != nullptr && std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TComPort::UnRegisterLink(TComLink* link) {
  ui_thread_.Check("TComPort::UnRegisterLink");
  std::erase(links_, link);
}

template <typename... Args>
void TComPort::NotifyLinks(std::function<void(Args...)> TComLink::*slot, Args... args) {
  // A copy: a link may unregister itself while it is notified.
  for (TComLink* link : std::vector<TComLink*>(links_)) {
    if (const auto& callback = link->*slot) callback(args...);
  }
}

}  // namespace kalimbor::serial
