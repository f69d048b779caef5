#include "serial/comport.h"

#include <algorithm>
#include <span>
#include <utility>

#include "comm/errors.h"

namespace kalimbor::serial {

namespace {

void Raise(const std::function<void()>& event) {
  if (event) event();
}

// What a call on a port that is not open fails with: no line reaches any
// device, and the failure reads like the call's own.
const comm::ErrorCode kNotOpen = comm::CodeOf(comm::Error::kNotOpen);

TComErrors ErrorBits(const comm::LineErrors& errors) {
  TComErrors bits = 0;
  if (errors.input_overflow) bits |= ceRxOver;
  if (errors.overrun) bits |= ceOverrun;
  if (errors.parity) bits |= ceRxParity;
  if (errors.framing) bits |= ceFrame;
  if (errors.brk) bits |= ceBreak;
  return bits;
}

}  // namespace

TComPort::TComPort(comm::Comm& comm, base::EventLoop* loop) : comm_(comm), loop_(loop) {}

void TComPort::Fail(ComText text, comm::ErrorCode error) const {
  throw EComPort(error, ComMessage(text, error), {}, connected_ ? opened_on_ : port_);
}

void TComPort::Check(comm::Status status, ComText text) const {
  if (!status.ok()) Fail(text, status.error);
}

TComPort::~TComPort() {
  ui_thread_.Check("TComPort::~TComPort");
  // Links first: a control must not reach a component that is going away.
  for (TComLink* link : std::vector<TComLink*>(links_)) {
    if (link->OnPortReleased) link->OnPortReleased();
  }
  links_.clear();
  StopThread();
  line_.reset();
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
  const comm::Result<comm::LineSettings> settings = LineSettingsOf(Settings);
  comm::Result<std::unique_ptr<comm::Line>> opened;
  comm::Status configured;
  const auto open_and_set = [&] {
    opened = comm_.Open(name);
    if (!opened.ok()) return;
    configured = settings.ok() ? opened.value->Configure(settings.value) : comm::Status{settings.error};
  };
  if (blocking_call_ && comm_.FactsOf(name).open_may_block) {
    blocking_call_(name, open_and_set);
  } else {
    open_and_set();
  }
  if (!opened.ok()) {
    // Who holds a held port is looked at now, while it still holds it.
    const std::optional<comm::Holder> holder =
        IsHeldError(opened.error) ? comm_.HolderOf(name) : std::optional<comm::Holder>();
    throw EComPort(opened.error, ComMessage(ComText::kUnableToOpen, opened.error),
                   OpenFailureHint(opened.error, comm_.FactsOf(name).place, holder), name);
  }
  // Held locally until the settings are in: a failure below closes it again.
  std::unique_ptr<comm::Line> line = std::move(opened.value);
  if (!configured.ok()) {
    throw EComPort(configured.error, ComMessage(ComText::kSetCommStateFailed, configured.error), {}, name);
  }
  line_ = std::move(line);
  connected_ = true;
  opened_on_ = name;

  if (Settings.Events != 0 && loop_ != nullptr) {
    thread_ = std::make_unique<TComThread>(
        *line_, *loop_, Settings.Events, [this](comm::Events events) { return Deliver(events); },
        [this] { LineLost(); });
  }
  NotifyLinks(&TComLink::OnConn, true);
  Raise(OnAfterOpen);
  ReadLinesForLinks();
}

void TComPort::ReadLinesForLinks() {
  // A fresh reading for each line, so every line shows its level as of now.
  SendLineLevel(&TComLink::OnCTSSignal, OnCTSChange, ModemStatus().cts);
  SendLineLevel(&TComLink::OnDSRSignal, OnDSRChange, ModemStatus().dsr);
  SendLineLevel(&TComLink::OnRLSDSignal, OnRLSDChange, ModemStatus().dcd);
}

comm::ModemLines TComPort::ModemStatus() {
  ui_thread_.Check("TComPort::ModemStatus");
  if (!line_) Fail(ComText::kGetCommModemStatusFailed, kNotOpen);
  const comm::Result<comm::ModemLines> status = line_->ReadModemLines();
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
  if (const comm::Status ended = line_->EndTransfers();
      !ended.ok() && !comm::Means(ended.error, comm::Error::kHungUp)) {
    if (thread_) thread_->Mute(false);  // still open: the lamps follow the line again
    Fail(ComText::kPurgeCommFailed, ended.error);
  }
  StopThread();  // waits for its end
  line_.reset();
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
    if (connected_) {
      DarkenLines();
      NotifyLinks(&TComLink::OnLineLost);
    }
  } catch (...) {  // an event handler failed; nothing may cross the event loop
  }
  delivering_ = was_delivering;
}

bool TComPort::Deliver(comm::Events events) noexcept {
  ui_thread_.Check("TComPort::Deliver");
  const bool was_delivering = std::exchange(delivering_, true);
  const bool ok = DeliverEvents(events);
  delivering_ = was_delivering;
  return ok;
}

bool TComPort::DeliverEvents(comm::Events events) noexcept {
  // An event handler may close the port; what is left of the delivery then
  // has nothing to act on.
  const TComThread* const own = thread_.get();
  const auto has = [this, own, events](comm::Events event) {
    return (events & event) != 0 && connected_ && thread_.get() == own;
  };
  const auto raise = [](const std::function<void()>& event) {
    if (event) event();
  };
  const auto line = [this](bool comm::ModemLines::*level, std::function<void(bool)> TComLink::*slot,
                           const std::function<void(bool)>& event) {
    const comm::Result<comm::ModemLines> status = line_->ReadModemLines();
    if (!status.ok()) return false;
    SendLineLevel(slot, event, status.value.*level);
    return true;
  };
  try {
    // The fixed order, whatever order the events came in.
    if (has(evError)) {
      const comm::Result<comm::LineErrors> errors = line_->TakeErrors();
      if (!errors.ok()) return false;
      if (OnError) OnError(ErrorBits(errors.value));
    }
    if (has(evRxChar)) {
      const comm::Result<comm::LineErrors> queued = line_->TakeErrors();
      if (!queued.ok()) return false;
      if (OnRxChar) OnRxChar(static_cast<std::uint32_t>(queued.value.input_queued));
    }
    if (has(evTxEmpty)) raise(OnTxEmpty);
    if (has(evBreak)) raise(OnBreak);
    if (has(evRing)) raise(OnRing);
    if (has(evCTS) && !line(&comm::ModemLines::cts, &TComLink::OnCTSSignal, OnCTSChange)) return false;
    if (has(evDSR) && !line(&comm::ModemLines::dsr, &TComLink::OnDSRSignal, OnDSRChange)) return false;
    if (has(evRxFlag)) raise(OnRxFlag);
    if (has(evRLSD) && !line(&comm::ModemLines::dcd, &TComLink::OnRLSDSignal, OnRLSDChange)) return false;
    if (has(evRx80Full)) raise(OnRx80Full);
    return true;
  } catch (...) {
    return false;  // an event handler failed; the thread ends quietly
  }
}

void TComPort::SetRTS(bool on) {
  ui_thread_.Check("TComPort::SetRTS");
  Check(line_ ? line_->SetRts(on) : comm::Status{kNotOpen}, ComText::kEscapeCommFunctionFailed);
}

void TComPort::PurgeInput() {
  ui_thread_.Check("TComPort::PurgeInput");
  Check(line_ ? line_->Purge(comm::Queues::kInput) : comm::Status{kNotOpen}, ComText::kPurgeCommFailed);
}

std::size_t TComPort::Write(std::string_view bytes) {
  ui_thread_.Check("TComPort::Write");
  if (!line_) Fail(ComText::kWriteFileFailed, kNotOpen);
  const comm::Deadline deadline = WriteDeadline(Settings.Timeouts, bytes.size(), comm::Clock::now());
  const comm::Result<std::size_t> written = line_->Write(std::as_bytes(std::span(bytes)), deadline);
  if (!written.ok()) {
    throw EComPort(written.error, ComMessage(ComText::kWriteFileFailed, written.error),
                   WriteFailureHint(written.error, comm_.FactsOf(opened_on_).place), opened_on_);
  }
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
