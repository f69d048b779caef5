#include "support/fake_comm.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace kalimbor::testing {

namespace {

std::string Args(std::initializer_list<std::uint64_t> values) {
  std::string out;
  for (const std::uint64_t value : values) {
    if (!out.empty()) out += ", ";
    out += std::to_string(value);
  }
  return out;
}

struct Named {
  std::uint32_t bit;
  const char* name;
};

// `flags` as the serial API's names joined by "|"; bits without a name in
// hexadecimal, so a stray bit still shows.
std::string Flags(std::uint32_t flags, std::initializer_list<Named> names) {
  std::string out;
  const auto add = [&out](const std::string& part) { out += (out.empty() ? "" : "|") + part; };
  for (const Named& named : names) {
    if ((flags & named.bit) == 0) continue;
    add(named.name);
    flags &= ~named.bit;
  }
  if (flags != 0) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%X", flags);
    add(hex.data());
  }
  return out.empty() ? "0" : out;
}

std::string PurgeFlags(std::uint32_t flags) {
  return Flags(flags, {{comm::kPurgeTxAbort, "TXABORT"},
                       {comm::kPurgeRxAbort, "RXABORT"},
                       {comm::kPurgeTxClear, "TXCLEAR"},
                       {comm::kPurgeRxClear, "RXCLEAR"}});
}

std::string EventFlags(std::uint32_t mask) {
  return Flags(mask, {{comm::kEvRxChar, "RXCHAR"},
                      {comm::kEvRxFlag, "RXFLAG"},
                      {comm::kEvTxEmpty, "TXEMPTY"},
                      {comm::kEvCts, "CTS"},
                      {comm::kEvDsr, "DSR"},
                      {comm::kEvRlsd, "RLSD"},
                      {comm::kEvBreak, "BREAK"},
                      {comm::kEvErr, "ERR"},
                      {comm::kEvRing, "RING"},
                      {comm::kEvRx80Full, "RX80FULL"}});
}

std::string EscapeName(comm::EscapeFunction function) {
  switch (function) {
    case comm::EscapeFunction::kSetXoff:
      return "SETXOFF";
    case comm::EscapeFunction::kSetXon:
      return "SETXON";
    case comm::EscapeFunction::kSetRts:
      return "SETRTS";
    case comm::EscapeFunction::kClrRts:
      return "CLRRTS";
    case comm::EscapeFunction::kSetDtr:
      return "SETDTR";
    case comm::EscapeFunction::kClrDtr:
      return "CLRDTR";
    case comm::EscapeFunction::kSetBreak:
      return "SETBREAK";
    case comm::EscapeFunction::kClrBreak:
      return "CLRBREAK";
  }
  return std::to_string(static_cast<std::uint32_t>(function));
}

}  // namespace

void FakeComm::FailCall(const std::string& call, int error, int times) {
  const std::lock_guard lock(mu_);
  failures_[call] = {error, times};
}

void FakeComm::TimeOutNextWrite(std::size_t taken) {
  const std::lock_guard lock(mu_);
  timeout_after_ = taken;
}

class FakeComm::Stop final : public comm::WaitStop {
 public:
  explicit Stop(FakeComm& fake) : fake_(fake) {}
  void Set() override {
    const std::lock_guard lock(fake_.mu_);
    set_ = true;
    fake_.events_cv_.notify_all();
  }
  [[nodiscard]] bool IsSet() const override {
    const std::lock_guard lock(fake_.mu_);
    return set_;
  }
  // The fake's lock is held.
  [[nodiscard]] bool SetLocked() const { return set_; }

 private:
  FakeComm& fake_;
  bool set_ = false;
};

void FakeComm::SetModemStatus(std::uint32_t ms_bits) {
  const std::lock_guard lock(mu_);
  const std::uint32_t changed = std::exchange(modem_status_, ms_bits) ^ ms_bits;
  std::uint32_t events = 0;
  if ((changed & comm::kMsCtsOn) != 0) events |= comm::kEvCts;
  if ((changed & comm::kMsDsrOn) != 0) events |= comm::kEvDsr;
  if ((changed & comm::kMsRingOn) != 0) events |= comm::kEvRing;
  if ((changed & comm::kMsRlsdOn) != 0) events |= comm::kEvRlsd;
  RaiseLocked(events);
}

void FakeComm::RaiseEvents(std::uint32_t events) {
  const std::lock_guard lock(mu_);
  RaiseLocked(events);
}

void FakeComm::RaiseLocked(std::uint32_t events) {
  for (auto& [handle, port] : ports_) port.pending |= events & port.mask;
  events_cv_.notify_all();
}

void FakeComm::FailNextWait(int error) {
  const std::lock_guard lock(mu_);
  wait_failure_ = error;
  events_cv_.notify_all();
}

int FakeComm::Waiting() const {
  const std::lock_guard lock(mu_);
  return waiting_;
}

int FakeComm::WaitingOn(const std::string& device) const {
  const std::lock_guard lock(mu_);
  const auto found = waiting_on_.find(device);
  return found == waiting_on_.end() ? 0 : found->second;
}

int FakeComm::WaitsReturned() const {
  const std::lock_guard lock(mu_);
  return waits_returned_;
}

void FakeComm::SetDevices(std::set<std::string> paths) {
  const std::lock_guard lock(mu_);
  devices_ = std::move(paths);
}

void FakeComm::SetObserver(std::function<void(const std::string&)> observer) {
  const std::lock_guard lock(mu_);
  observer_ = std::move(observer);
  observer_thread_ = std::this_thread::get_id();
}

void FakeComm::Note(const std::string& line) {
  const std::lock_guard lock(mu_);
  log_.push_back(line);
}

std::vector<std::string> FakeComm::Log() const {
  const std::lock_guard lock(mu_);
  return log_;
}

void FakeComm::ClearLog() {
  const std::lock_guard lock(mu_);
  log_.clear();
}

std::vector<comm::Dcb> FakeComm::Dcbs() const {
  const std::lock_guard lock(mu_);
  return dcbs_;
}

std::vector<comm::CommTimeouts> FakeComm::Timeouts() const {
  const std::lock_guard lock(mu_);
  return timeouts_;
}

std::vector<FakeComm::Write> FakeComm::Writes() const {
  const std::lock_guard lock(mu_);
  return writes_;
}

bool FakeComm::Rts(const std::string& device) const {
  const std::lock_guard lock(mu_);
  for (const auto& [handle, port] : ports_) {
    if (port.device == device) return port.rts;
  }
  return false;
}

bool FakeComm::Dtr(const std::string& device) const {
  const std::lock_guard lock(mu_);
  for (const auto& [handle, port] : ports_) {
    if (port.device == device) return port.dtr;
  }
  return false;
}

std::size_t FakeComm::OpenHandles() const {
  const std::lock_guard lock(mu_);
  return ports_.size();
}

int FakeComm::Enter(std::unique_lock<std::mutex>& lock, const std::string& line, int natural_error) {
  // The name is what stands before "(".
  const std::string name = line.substr(0, line.find('('));
  int error = natural_error;
  if (auto it = failures_.find(name); error == 0 && it != failures_.end() && it->second.second != 0) {
    error = it->second.first;
    if (it->second.second > 0) --it->second.second;
  }
  const std::string entry = error == 0 ? line : line + " -> error " + std::to_string(error);
  log_.push_back(entry);
  if (observer_ && std::this_thread::get_id() == observer_thread_) {
    const auto observer = observer_;
    lock.unlock();
    observer(entry);
    lock.lock();
  }
  return error;
}

int FakeComm::BadHandle(comm::Handle handle) const { return ports_.contains(handle) ? 0 : EBADF; }

comm::Result<comm::Handle> FakeComm::CreateFileA(std::string_view path) {
  std::unique_lock lock(mu_);
  const std::string device(path);
  int natural = devices_.contains(device) ? 0 : ENOENT;
  for (const auto& [handle, port] : ports_) {
    if (port.device == device) natural = EBUSY;  // exclusive
  }
  const int error = Enter(lock, "CreateFileA(" + device + ")", natural);
  if (error != 0) return {comm::kInvalidHandle, error};
  const comm::Handle handle = next_handle_++;
  ports_[handle] = Port{device};
  return {handle, 0};
}

comm::Status FakeComm::SetupComm(comm::Handle handle, std::uint32_t in_queue, std::uint32_t out_queue) {
  std::unique_lock lock(mu_);
  return {Enter(lock, "SetupComm(" + Args({in_queue, out_queue}) + ")", BadHandle(handle))};
}

comm::Status FakeComm::SetCommState(comm::Handle handle, const comm::Dcb& dcb) {
  std::unique_lock lock(mu_);
  const int error = Enter(lock, "SetCommState()", BadHandle(handle));
  if (error == 0) {
    dcbs_.push_back(dcb);
    ports_[handle].rts = dcb.fRtsControl == comm::kRtsControlEnable;
    ports_[handle].dtr = dcb.fDtrControl == comm::kDtrControlEnable;
  }
  return {error};
}

comm::Status FakeComm::SetCommTimeouts(comm::Handle handle, const comm::CommTimeouts& timeouts) {
  std::unique_lock lock(mu_);
  const int error = Enter(lock, "SetCommTimeouts()", BadHandle(handle));
  if (error == 0) timeouts_.push_back(timeouts);
  return {error};
}

comm::Status FakeComm::EscapeCommFunction(comm::Handle handle, comm::EscapeFunction function) {
  std::unique_lock lock(mu_);
  const int error = Enter(lock, "EscapeCommFunction(" + EscapeName(function) + ")", BadHandle(handle));
  if (error == 0 && (function == comm::EscapeFunction::kSetRts || function == comm::EscapeFunction::kClrRts)) {
    ports_[handle].rts = function == comm::EscapeFunction::kSetRts;
  }
  if (error == 0 && (function == comm::EscapeFunction::kSetDtr || function == comm::EscapeFunction::kClrDtr)) {
    ports_[handle].dtr = function == comm::EscapeFunction::kSetDtr;
  }
  return {error};
}

comm::Status FakeComm::PurgeComm(comm::Handle handle, std::uint32_t flags) {
  std::unique_lock lock(mu_);
  return {Enter(lock, "PurgeComm(" + PurgeFlags(flags) + ")", BadHandle(handle))};
}

comm::Result<std::size_t> FakeComm::WriteFile(comm::Handle handle, std::span<const std::byte> bytes) {
  std::unique_lock lock(mu_);
  int error = Enter(lock, "WriteFile(" + Args({bytes.size()}) + ")", BadHandle(handle));
  if (error != 0) return {0, error};
  std::size_t taken = bytes.size();
  if (timeout_after_ < taken) {
    taken = std::exchange(timeout_after_, SIZE_MAX);
    error = ETIMEDOUT;
    log_.back() += " -> timed out after " + std::to_string(taken);
  }
  writes_.push_back({ports_[handle].device, std::string(reinterpret_cast<const char*>(bytes.data()), taken)});
  return {taken, error};
}

void FakeComm::CloseHandle(comm::Handle handle) {
  std::unique_lock lock(mu_);
  // Closing cannot fail: the handle is gone whatever the log says.
  Enter(lock, "CloseHandle()", BadHandle(handle));
  ports_.erase(handle);
}

comm::Status FakeComm::SetCommMask(comm::Handle handle, std::uint32_t mask) {
  std::unique_lock lock(mu_);
  const int error = Enter(lock, "SetCommMask(" + EventFlags(mask) + ")", BadHandle(handle));
  if (error == 0) {
    Port& port = ports_[handle];
    port.mask = mask;
    port.pending = 0;
    events_cv_.notify_all();
  }
  return {error};
}

comm::Result<std::uint32_t> FakeComm::GetCommModemStatus(comm::Handle handle) {
  std::unique_lock lock(mu_);
  const int error = Enter(lock, "GetCommModemStatus()", BadHandle(handle));
  return {error == 0 ? modem_status_ : 0, error};
}

comm::Result<comm::CommErrors> FakeComm::ClearCommError(comm::Handle handle) {
  std::unique_lock lock(mu_);
  return {{}, Enter(lock, "ClearCommError()", BadHandle(handle))};
}

void FakeComm::FailNextWaitStop(int error) {
  const std::lock_guard lock(mu_);
  wait_stop_failure_ = error;
}

comm::Result<std::shared_ptr<comm::WaitStop>> FakeComm::CreateWaitStop(comm::Handle handle) {
  const std::lock_guard lock(mu_);
  const auto port = ports_.find(handle);
  if (port == ports_.end()) return {nullptr, EBADF};
  if (wait_stop_failure_ != 0) return {nullptr, std::exchange(wait_stop_failure_, 0)};
  port->second.stop = std::make_shared<Stop>(*this);
  return {port->second.stop, 0};
}

comm::WaitResult FakeComm::WaitCommEvent(comm::Handle handle, comm::WaitStop& stop) {
  std::unique_lock lock(mu_);
  const auto found = ports_.find(handle);
  if (found == ports_.end()) return {comm::WaitOutcome::kFailed, 0, EBADF};
  // Held here: the handle may close while this waits.
  const std::shared_ptr<Stop> own = found->second.stop;
  if (own.get() != &stop) return {comm::WaitOutcome::kFailed, 0, EINVAL};
  const std::string device = found->second.device;
  ++waiting_;
  ++waiting_on_[device];
  events_cv_.wait(lock, [&] {
    const auto port = ports_.find(handle);
    return own->SetLocked() || wait_failure_ != 0 || port == ports_.end() || port->second.pending != 0;
  });
  --waiting_;
  --waiting_on_[device];
  if (own->SetLocked()) return {comm::WaitOutcome::kStopped, 0, 0};
  if (wait_failure_ != 0) return {comm::WaitOutcome::kFailed, 0, std::exchange(wait_failure_, 0)};
  const auto port = ports_.find(handle);
  if (port == ports_.end()) return {comm::WaitOutcome::kFailed, 0, EBADF};
  ++waits_returned_;
  return {comm::WaitOutcome::kEvents, std::exchange(port->second.pending, 0), 0};
}

}  // namespace kalimbor::testing
