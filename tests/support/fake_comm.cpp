/*
 * Stands in for real serial ports in tests: a call on an open line is forwarded by the line's id
 * to the fake, which keeps one entry per open line in ports_. Logged calls pass through Enter,
 * which decides on a failure, writes the log entry and tells the observer; the caller then changes
 * state only if Enter returned 0. Event waits, stop signals and the lookups of facts, devices and
 * holders bypass the log. One mutex guards all this state, and one condition variable wakes the
 * waiters, so whatever can end a wait must notify it.
 */
#include "support/fake_comm.h"

#include <array>
#include <cstdio>
#include <utility>

#include "comm/errors.h"

namespace kalimbor::testing {

namespace {

struct Named {
  comm::Events bit;
  const char* name;
};

// The mask by the events' names joined by "|"; bits without a name in
// hexadecimal, so a stray bit still shows.
std::string EventNames(comm::Events mask) {
  // The table's order is the order in the log, whatever order the caller combined the bits in:
  // kCts | kReceived reads "RXCHAR|CTS".
  static constexpr std::array<Named, 10> kNames = {{{comm::event::kReceived, "RXCHAR"},
                                                    {comm::event::kEventChar, "RXFLAG"},
                                                    {comm::event::kSentAll, "TXEMPTY"},
                                                    {comm::event::kCts, "CTS"},
                                                    {comm::event::kDsr, "DSR"},
                                                    {comm::event::kDcd, "RLSD"},
                                                    {comm::event::kBreak, "BREAK"},
                                                    {comm::event::kLineError, "ERR"},
                                                    {comm::event::kRing, "RING"},
                                                    {comm::event::kInputAlmostFull, "RX80FULL"}}};
  std::string out;
  const auto add = [&out](const std::string& part) { out += (out.empty() ? "" : "|") + part; };
  for (const Named& named : kNames) {
    if ((mask & named.bit) == 0) continue;
    add(named.name);
    // Named bits are cleared as they are found, so what is left after the loop is exactly the part
    // without a name.
    mask &= ~named.bit;
  }
  if (mask != 0) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%X", mask);
    add(hex.data());
  }
  // An empty mask reads "0", so the log shows SetEventMask(0) rather than empty brackets.
  return out.empty() ? "0" : out;
}

const char* QueuesName(comm::Queues queues) {
  switch (queues) {
    case comm::Queues::kInput:
      return "input";
    case comm::Queues::kOutput:
      return "output";
    case comm::Queues::kBoth:
      return "both";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "?";
}

}  // namespace

// Every call of the line goes to the fake, under its lock, by the line's id.
class FakeComm::FakeLine final : public comm::Line {
 public:
  FakeLine(FakeComm& fake, int id) : fake_(fake), id_(id) {}
  // Destroying the line is what closes the port, so the fake must outlive the lines it hands out.
  ~FakeLine() override { fake_.Close(id_); }
  FakeLine(const FakeLine&) = delete;
  FakeLine& operator=(const FakeLine&) = delete;

  comm::Status Configure(const comm::LineSettings& settings) override { return fake_.Configure(id_, settings); }
  // SetRts and SetDtr share one implementation; the member pointer picks the level to change, and
  // the text is both the log entry's start and the name to script a failure by.
  comm::Status SetRts(bool on) override { return fake_.SetLine(id_, "SetRts", &Port::rts, on); }
  comm::Status SetDtr(bool on) override { return fake_.SetLine(id_, "SetDtr", &Port::dtr, on); }
  comm::Status Purge(comm::Queues queues) override { return fake_.Purge(id_, queues); }
  comm::Status EndTransfers() override { return fake_.EndTransfers(id_); }
  comm::Result<std::size_t> Write(std::span<const std::byte> bytes, comm::Deadline deadline) override {
    return fake_.WriteBytes(id_, bytes, deadline);
  }
  comm::Result<comm::ModemLines> ReadModemLines() override { return fake_.ReadModemLines(id_); }
  comm::Result<comm::LineErrors> TakeErrors() override { return fake_.TakeErrors(id_); }
  comm::Status SetEventMask(comm::Events mask) override { return fake_.SetEventMask(id_, mask); }
  comm::Result<std::shared_ptr<comm::WaitStop>> MakeWaitStop() override { return fake_.MakeWaitStop(id_); }
  comm::WaitResult WaitEvents(comm::WaitStop& stop) override { return fake_.WaitEvents(id_, stop); }

 private:
  FakeComm& fake_;
  const int id_;
};

// The flag is guarded by the fake's mutex, not one of its own, so that setting it cannot slip in
// between a waiter's check and its sleep. The fake must outlive the signal.
class FakeComm::Stop final : public comm::WaitStop {
 public:
  explicit Stop(FakeComm& fake) : fake_(fake) {}
  void Set() override {
    const std::lock_guard lock(fake_.mu_);
    set_ = true;
    // Waiters of different lines share the condition variable, so all are woken and each looks at
    // its own signal again.
    fake_.events_cv_.notify_all();
  }
  [[nodiscard]] bool IsSet() const override {
    // The mutex is not recursive: code that already holds it, such as the wait's condition, has to
    // use SetLocked instead.
    const std::lock_guard lock(fake_.mu_);
    return set_;
  }
  // The fake's lock is held.
  [[nodiscard]] bool SetLocked() const { return set_; }

 private:
  FakeComm& fake_;
  bool set_ = false;
};

FakeComm::FakeComm() = default;
FakeComm::~FakeComm() = default;

void FakeComm::FailCall(const std::string& call, int error, int times) {
  const std::lock_guard lock(mu_);
  // A second script for the same call replaces the first, including what was left of its count.
  failures_[call] = {error, times};
}

void FakeComm::TimeOutNextWrite(std::size_t taken) {
  const std::lock_guard lock(mu_);
  timeout_after_ = taken;
}

void FakeComm::SetModemLines(const comm::ModemLines& lines) {
  const std::lock_guard lock(mu_);
  // Only differences raise events: setting the same lines twice raises nothing the second time,
  // and a change of cts alone raises kCts alone.
  const comm::ModemLines before = std::exchange(modem_lines_, lines);
  comm::Events events = 0;
  if (before.cts != lines.cts) events |= comm::event::kCts;
  if (before.dsr != lines.dsr) events |= comm::event::kDsr;
  if (before.ring != lines.ring) events |= comm::event::kRing;
  if (before.dcd != lines.dcd) events |= comm::event::kDcd;
  RaiseLocked(events);
}

void FakeComm::RaiseEvents(comm::Events events) {
  const std::lock_guard lock(mu_);
  RaiseLocked(events);
}

void FakeComm::RaiseLocked(comm::Events events) {
  // An event outside a line's mask at this moment is dropped, not kept for a later mask. Events
  // that pass add up in pending until a wait collects them.
  for (auto& [id, port] : ports_) port.pending |= events & port.mask;
  events_cv_.notify_all();
}

void FakeComm::FailNextWait(int error) {
  const std::lock_guard lock(mu_);
  // The failure stays armed if nobody is waiting, and the next wait then fails at once, unless it
  // is stopped.
  wait_failure_ = error;
  events_cv_.notify_all();
}

void FakeComm::FailNextWaitStop(int error) {
  const std::lock_guard lock(mu_);
  wait_stop_failure_ = error;
}

int FakeComm::Waiting() const {
  const std::lock_guard lock(mu_);
  return waiting_;
}

int FakeComm::WaitingOn(const std::string& name) const {
  const std::lock_guard lock(mu_);
  const auto found = waiting_on_.find(name);
  // Looked up with find, as operator[] would add an entry for an unknown name and cannot be used
  // in a const method.
  return found == waiting_on_.end() ? 0 : found->second;
}

int FakeComm::WaitsReturned() const {
  const std::lock_guard lock(mu_);
  return waits_returned_;
}

void FakeComm::SetPorts(std::set<std::string> names) {
  const std::lock_guard lock(mu_);
  // Lines already open stay open, even if their name is no longer in the set; only later lookups
  // and opens see the change.
  names_ = std::move(names);
}

void FakeComm::SetPlace(comm::PortPlace place) {
  const std::lock_guard lock(mu_);
  place_ = place;
}

void FakeComm::SetHolder(const std::string& name, std::optional<comm::Holder> holder) {
  const std::lock_guard lock(mu_);
  if (holder) {
    holders_[name] = std::move(*holder);
  } else {
    holders_.erase(name);
  }
}

void FakeComm::SetObserver(std::function<void(const std::string&)> observer) {
  const std::lock_guard lock(mu_);
  observer_ = std::move(observer);
  // The calling thread becomes the observer's thread; Enter compares against it and leaves the
  // observer out on other threads.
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

std::vector<comm::LineSettings> FakeComm::Settings() const {
  const std::lock_guard lock(mu_);
  return settings_;
}

std::vector<FakeComm::Write> FakeComm::Writes() const {
  const std::lock_guard lock(mu_);
  return writes_;
}

bool FakeComm::Rts(const std::string& name) const {
  const std::lock_guard lock(mu_);
  for (const auto& [id, port] : ports_) {
    if (port.name == name) return port.rts;
  }
  return false;
}

bool FakeComm::Dtr(const std::string& name) const {
  const std::lock_guard lock(mu_);
  for (const auto& [id, port] : ports_) {
    if (port.name == name) return port.dtr;
  }
  return false;
}

std::size_t FakeComm::OpenLines() const {
  const std::lock_guard lock(mu_);
  return ports_.size();
}

// Must be entered with the lock held and returns with it held, but may release it in between to
// run the observer. State read before the call can therefore have changed after it.
int FakeComm::Enter(std::unique_lock<std::mutex>& lock, const std::string& line, int natural_error) {
  // The name is what stands before "(".
  const std::string name = line.substr(0, line.find('('));
  int error = natural_error;
  // A natural error comes first and does not use up the script. With FailCall("Open", 5, 2),
  // opening an unknown port reports the missing port, and the next two opens that would have
  // succeeded fail with 5.
  if (auto it = failures_.find(name); error == 0 && it != failures_.end() && it->second.second != 0) {
    error = it->second.first;
    // A negative count is never lowered, so that script goes on failing; a count that reaches 0
    // stays in the map but no longer matches.
    if (it->second.second > 0) --it->second.second;
  }
  const std::string entry = error == 0 ? line : line + " -> error " + std::to_string(error);
  log_.push_back(entry);
  if (observer_ && std::this_thread::get_id() == observer_thread_) {
    // Copied while locked, since SetObserver may replace observer_ once the lock is released.
    const auto observer = observer_;
    // The observer may call back into the fake, for example Log() or Rts(), which would deadlock
    // if the mutex were still held.
    lock.unlock();
    observer(entry);
    lock.lock();
  }
  return error;
}

comm::Result<std::unique_ptr<comm::Line>> FakeComm::Open(std::string_view name) {
  std::unique_lock lock(mu_);
  const std::string port(name);
  int natural = names_.contains(port) ? 0 : comm::CodeOf(comm::Error::kNoSuchPort);
  for (const auto& [id, open] : ports_) {
    // Checked after the name, so a port that is open reports kHeld even when it has been taken out
    // of the set of ports.
    if (open.name == port) natural = comm::CodeOf(comm::Error::kHeld);  // exclusive
  }
  const int error = Enter(lock, "Open(" + port + ")", natural);
  if (error != 0) return {nullptr, error};
  // Ids count upwards and are not used again, so a reopened port gets an entry of its own,
  // distinct from the earlier line's.
  const int id = next_id_++;
  // A new line starts with both levels off and an empty mask, so it receives no events until
  // SetEventMask succeeds.
  ports_[id] = Port{port};
  return {std::make_unique<FakeLine>(*this, id), 0};
}

comm::PortFacts FakeComm::FactsOf(std::string_view name) const {
  const std::lock_guard lock(mu_);
  comm::PortFacts facts;
  if (name.starts_with("rfc2217://") || name.starts_with("socket://")) {
    facts.place = comm::PortPlace::kNetwork;
    facts.open_may_block = true;
  } else if (name.starts_with("COM") || name.starts_with("/dev/ttyS")) {
    facts.place = comm::PortPlace::kBuiltIn;
  }
  if (name.starts_with('/')) facts.device_file = std::string(name);
  if (place_) facts.place = *place_;
  return facts;
}

std::string FakeComm::PresentDevice(std::string_view name) const {
  const std::lock_guard lock(mu_);
  return names_.contains(std::string(name)) ? std::string(name) : std::string();
}

std::optional<comm::Holder> FakeComm::HolderOf(std::string_view name) const {
  const std::lock_guard lock(mu_);
  const auto found = holders_.find(name);
  if (found == holders_.end()) return std::nullopt;
  return found->second;
}

comm::Status FakeComm::Configure(int id, const comm::LineSettings& settings) {
  std::unique_lock lock(mu_);
  const int error = Enter(lock, "Configure()");
  if (error == 0) {
    settings_.push_back(settings);
    // With hardware flow control RTS counts as raised, even if settings.rts is false.
    ports_[id].rts = settings.rts || settings.rts_cts;
    ports_[id].dtr = settings.dtr;
  }
  return {error};
}

comm::Status FakeComm::SetLine(int id, const char* call, bool Port::*level, bool on) {
  std::unique_lock lock(mu_);
  // Gives "SetRts(on)" or "SetRts(off)"; a failure scripted for "SetRts" hits both, because the
  // name ends at the bracket.
  const int error = Enter(lock, std::string(call) + (on ? "(on)" : "(off)"));
  if (error == 0) ports_[id].*level = on;
  return {error};
}

comm::Status FakeComm::Purge(int /*id*/, comm::Queues queues) {
  std::unique_lock lock(mu_);
  return {Enter(lock, std::string("Purge(") + QueuesName(queues) + ")")};
}

comm::Status FakeComm::EndTransfers(int /*id*/) {
  std::unique_lock lock(mu_);
  return {Enter(lock, "EndTransfers()")};
}

comm::Result<std::size_t> FakeComm::WriteBytes(int id, std::span<const std::byte> bytes, comm::Deadline deadline) {
  // Taken before the lock, so neither waiting for the mutex nor a slow observer shortens the
  // recorded limit.
  const comm::Clock::time_point now = comm::Clock::now();
  std::unique_lock lock(mu_);
  int error = Enter(lock, "Write(" + std::to_string(bytes.size()) + ")");
  if (error != 0) return {0, error};
  std::size_t taken = bytes.size();
  // Applies only to a write longer than the scripted count; a shorter or equal one goes through
  // and leaves the script armed. After TimeOutNextWrite(3), a write of 10 bytes takes 3 and its
  // entry becomes "Write(10) -> timed out after 3". The observer has by then seen the entry
  // without that ending.
  if (timeout_after_ < taken) {
    taken = std::exchange(timeout_after_, SIZE_MAX);
    error = comm::CodeOf(comm::Error::kTimedOut);
    log_.back() += " -> timed out after " + std::to_string(taken);
  }
  std::optional<std::chrono::milliseconds> limit;
  // Rounded to the nearest millisecond, so the little time between the caller's computing the
  // deadline and this call does not turn 500 into 499. A deadline already past gives a negative
  // limit.
  if (deadline) limit = std::chrono::round<std::chrono::milliseconds>(*deadline - now);
  // A write that timed out is recorded too, with just the bytes it took; one that Enter failed is
  // not.
  writes_.push_back({ports_[id].name, std::string(reinterpret_cast<const char*>(bytes.data()), taken), limit});
  return {taken, error};
}

comm::Result<comm::ModemLines> FakeComm::ReadModemLines(int /*id*/) {
  std::unique_lock lock(mu_);
  const int error = Enter(lock, "ReadModemLines()");
  return {error == 0 ? modem_lines_ : comm::ModemLines{}, error};
}

comm::Result<comm::LineErrors> FakeComm::TakeErrors(int /*id*/) {
  std::unique_lock lock(mu_);
  return {{}, Enter(lock, "TakeErrors()")};
}

comm::Status FakeComm::SetEventMask(int id, comm::Events mask) {
  std::unique_lock lock(mu_);
  const int error = Enter(lock, "SetEventMask(" + EventNames(mask) + ")");
  if (error == 0) {
    Port& port = ports_[id];
    port.mask = mask;
    // Events collected under the old mask are discarded with it. A blocked waiter wakes, finds
    // nothing pending and goes on waiting.
    port.pending = 0;
    events_cv_.notify_all();
  }
  return {error};
}

comm::Result<std::shared_ptr<comm::WaitStop>> FakeComm::MakeWaitStop(int id) {
  const std::lock_guard lock(mu_);
  if (wait_stop_failure_ != 0) return {nullptr, std::exchange(wait_stop_failure_, 0)};
  Port& port = ports_[id];
  // Replaces the line's earlier signal; WaitEvents accepts only the latest one. The line and the
  // caller share its ownership.
  port.stop = std::make_shared<Stop>(*this);
  return {port.stop, 0};
}

comm::WaitResult FakeComm::WaitEvents(int id, comm::WaitStop& stop) {
  std::unique_lock lock(mu_);
  const auto found = ports_.find(id);
  if (found == ports_.end()) return {comm::WaitOutcome::kFailed, 0, comm::CodeOf(comm::Error::kNotOpen)};
  // This reference keeps the signal alive through the wait, during which the lock is released and
  // the line's signal may be replaced.
  const std::shared_ptr<Stop> own = found->second.stop;
  if (own.get() != &stop) return {comm::WaitOutcome::kFailed, 0, comm::CodeOf(comm::Error::kInvalid)};
  const std::string name = found->second.name;
  // Counted under the lock that only the wait below releases, so a test that reads 1 from
  // Waiting() knows the thread has really gone to sleep.
  ++waiting_;
  ++waiting_on_[name];
  events_cv_.wait(lock, [&] { return own->SetLocked() || wait_failure_ != 0 || ports_[id].pending != 0; });
  --waiting_;
  --waiting_on_[name];
  // The order sets the priority: a stop wins over a scripted failure, and that over events. A
  // stopped wait leaves the other two untouched.
  if (own->SetLocked()) return {comm::WaitOutcome::kStopped, 0, 0};
  // The exchange makes the failure hit one wait only; other waiters woken by it check again and
  // sleep on.
  if (wait_failure_ != 0) return {comm::WaitOutcome::kFailed, 0, std::exchange(wait_failure_, 0)};
  ++waits_returned_;
  // Everything gathered since the last report goes out as one mask: kCts and kDsr raised before
  // the waiter runs come back together.
  return {comm::WaitOutcome::kEvents, std::exchange(ports_[id].pending, 0), 0};
}

void FakeComm::Close(int id) {
  std::unique_lock lock(mu_);
  // Closing cannot fail: the line is gone whatever the log says.
  Enter(lock, "Close()");
  // The name can be opened again from here on. The line's levels, mask and pending events go with
  // the entry, while the recorded settings and writes stay.
  ports_.erase(id);
  events_cv_.notify_all();
}

}  // namespace kalimbor::testing
