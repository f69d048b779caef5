// A scripted fake of the comm layer: it records every call with its
// arguments in order, fails chosen calls with chosen error numbers, holds the
// modem lines a test sets and keeps the bytes written. Thread-safe.
//
// The log reads like the calls: "Open(COM1)", "SetRts(on)",
// "Purge(input)", "Close()" when a line is destroyed. A call that fails adds
// " -> error N". Event waits are not logged: they run on the port's own
// thread, whose timing is not the test's. A line that changes while a line
// has the event in its mask becomes that line's next event, as a driver
// would report it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comm/comm.h"

namespace kalimbor::testing {

class FakeComm final : public comm::Comm {
 public:
  struct Write {
    std::string port;
    std::string bytes;
    // How long the write was given, from its call to its deadline.
    std::optional<std::chrono::milliseconds> limit;
  };

  FakeComm();
  ~FakeComm() override;
  FakeComm(const FakeComm&) = delete;
  FakeComm& operator=(const FakeComm&) = delete;

  // Fails the next `times` calls named `call` (-1: every later one) with
  // `error`. A failed Open opens nothing; a failed Write writes nothing.
  void FailCall(const std::string& call, int error, int times = 1);
  // A Write that takes only `taken` bytes and then runs out of time.
  void TimeOutNextWrite(std::size_t taken);

  // The input lines. A changed line raises its event on every open line
  // whose mask holds it.
  void SetModemLines(const comm::ModemLines& lines);
  // Events for every open line, as far as its mask lets them through.
  void RaiseEvents(comm::Events events);
  // The next event wait fails with `error`, as a hung-up device's would.
  void FailNextWait(int error);
  // The next stop signal cannot be made (error number `error`): the event
  // thread cannot start.
  void FailNextWaitStop(int error);
  // How many threads are blocked in an event wait now, in all or on the
  // lines of the port `name`.
  [[nodiscard]] int Waiting() const;
  [[nodiscard]] int WaitingOn(const std::string& name) const;
  // Event waits that have ended with events, since the start.
  [[nodiscard]] int WaitsReturned() const;
  // Ports that exist; Open of any other name fails with ENOENT. "COM1" and
  // "COM2" at first.
  void SetPorts(std::set<std::string> names);
  // Where FactsOf says every name is from now on. Until then it says what
  // the platform would: rfc2217:// and socket:// names are on the network
  // (their open may block), COMn and /dev/ttyS* built in, every other name
  // neither; a path is its own device file.
  void SetPlace(comm::PortPlace place);
  // What HolderOf says of the port `name` from now on (nullopt: none seen,
  // as at first).
  void SetHolder(const std::string& name, std::optional<comm::Holder> holder);

  // Called with each log line as it is written, outside the fake's lock, so
  // a test can snapshot the window at that moment. Only for calls made on
  // the thread that set it: the window belongs to that thread.
  void SetObserver(std::function<void(const std::string&)> observer);
  // Adds a line of the test's own, e.g. a pause, to the same log; the
  // observer does not see it.
  void Note(const std::string& line);

  [[nodiscard]] std::vector<std::string> Log() const;
  void ClearLog();
  // The settings of each successful Configure, in order.
  [[nodiscard]] std::vector<comm::LineSettings> Settings() const;
  [[nodiscard]] std::vector<Write> Writes() const;
  // RTS as the last successful SetRts or Configure on the open line of the
  // port `name` left it; false when not open.
  [[nodiscard]] bool Rts(const std::string& name) const;
  // DTR likewise.
  [[nodiscard]] bool Dtr(const std::string& name) const;
  [[nodiscard]] std::size_t OpenLines() const;

  comm::Result<std::unique_ptr<comm::Line>> Open(std::string_view name) override;
  [[nodiscard]] comm::PortFacts FactsOf(std::string_view name) const override;
  // The name of a port that exists, else empty.
  [[nodiscard]] std::string PresentDevice(std::string_view name) const override;
  [[nodiscard]] std::optional<comm::Holder> HolderOf(std::string_view name) const override;

 private:
  class FakeLine;
  class Stop;
  struct Port {
    std::string name;
    bool rts = false;
    bool dtr = false;
    comm::Events mask = 0;
    comm::Events pending = 0;    // events not yet reported
    std::shared_ptr<Stop> stop;  // of the line's event waits
  };
  void RaiseLocked(comm::Events events);
  // Logs `line` and returns the error the call fails with (0: none): a
  // scripted one, else `natural_error`.
  int Enter(std::unique_lock<std::mutex>& lock, const std::string& line, int natural_error = 0);

  // The calls of the line `id`.
  comm::Status Configure(int id, const comm::LineSettings& settings);
  comm::Status SetLine(int id, const char* call, bool Port::*level, bool on);
  comm::Status Purge(int id, comm::Queues queues);
  comm::Status EndTransfers(int id);
  comm::Result<std::size_t> WriteBytes(int id, std::span<const std::byte> bytes, comm::Deadline deadline);
  comm::Result<comm::ModemLines> ReadModemLines(int id);
  comm::Result<comm::LineErrors> TakeErrors(int id);
  comm::Status SetEventMask(int id, comm::Events mask);
  comm::Result<std::shared_ptr<comm::WaitStop>> MakeWaitStop(int id);
  comm::WaitResult WaitEvents(int id, comm::WaitStop& stop);
  void Close(int id);

  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::map<std::string, std::pair<int, int>> failures_;  // call -> (error, times)
  std::size_t timeout_after_ = SIZE_MAX;
  comm::ModemLines modem_lines_;
  std::set<std::string> names_ = {"COM1", "COM2"};
  std::optional<comm::PortPlace> place_;
  std::map<std::string, comm::Holder, std::less<>> holders_;
  std::function<void(const std::string&)> observer_;
  std::thread::id observer_thread_;
  std::condition_variable events_cv_;
  int wait_failure_ = 0;
  int wait_stop_failure_ = 0;
  int waiting_ = 0;
  std::map<std::string, int> waiting_on_;
  int waits_returned_ = 0;
  std::vector<comm::LineSettings> settings_;
  std::vector<Write> writes_;
  std::map<int, Port> ports_;  // the open lines
  int next_id_ = 1;
};

}  // namespace kalimbor::testing
