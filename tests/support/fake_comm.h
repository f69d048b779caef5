// A scripted fake of the comm layer: it records every call with its
// arguments in order, fails chosen calls with chosen error numbers, holds the
// modem lines a test sets and keeps the bytes written. Thread-safe.
//
// The log reads like the calls, flags by the serial API's names:
// "SetupComm(1024, 1024)", "PurgeComm(TXABORT|RXABORT)". A call that fails
// adds " -> error N". Calls on a handle that is not open fail with EBADF.
// Event waits are not logged: they run on the port's own thread, whose
// timing is not the test's. A line that changes while a handle has the
// event in its mask becomes that handle's next event, as a driver would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comm/comm.h"

namespace kalimbor::testing {

class FakeComm final : public comm::CommApi {
 public:
  struct Write {
    std::string device;
    std::string bytes;
  };

  // Fails the next `times` calls named `call` (-1: every later one) with
  // `error`. A failed CreateFileA opens nothing; a failed WriteFile writes
  // nothing; a failed CloseHandle does not exist (it cannot fail).
  void FailCall(const std::string& call, int error, int times = 1);
  // A WriteFile that takes only `taken` bytes and then runs out of time.
  void TimeOutNextWrite(std::size_t taken);

  // The MS_* lines. A changed line raises its EV_* on every open handle
  // whose mask holds it.
  void SetModemStatus(std::uint32_t ms_bits);
  // EV_* events for every open handle, as far as its mask lets them through.
  void RaiseEvents(std::uint32_t events);
  // The next event wait fails with `error`, as a hung-up device's would.
  void FailNextWait(int error);
  // The next stop signal cannot be made (error number `error`): the event
  // thread cannot start.
  void FailNextWaitStop(int error);
  // How many threads are blocked in an event wait now, in all or on the
  // handles of `device`.
  [[nodiscard]] int Waiting() const;
  [[nodiscard]] int WaitingOn(const std::string& device) const;
  // Event waits that have ended with events, since the start.
  [[nodiscard]] int WaitsReturned() const;
  // Devices that exist; CreateFileA of any other path fails with ENOENT.
  void SetDevices(std::set<std::string> paths);

  // Called with each log line as it is written, outside the fake's lock, so
  // a test can snapshot the window at that moment. Only for calls made on
  // the thread that set it: the window belongs to that thread.
  void SetObserver(std::function<void(const std::string&)> observer);
  // Adds a line of the test's own, e.g. a pause, to the same log; the
  // observer does not see it.
  void Note(const std::string& line);

  [[nodiscard]] std::vector<std::string> Log() const;
  void ClearLog();
  [[nodiscard]] std::vector<comm::Dcb> Dcbs() const;
  [[nodiscard]] std::vector<comm::CommTimeouts> Timeouts() const;
  [[nodiscard]] std::vector<Write> Writes() const;
  // RTS as the last successful kSetRts/kClrRts/SetCommState on the open
  // handle of `device` left it; false when not open.
  [[nodiscard]] bool Rts(const std::string& device) const;
  // DTR likewise, from SETDTR/CLRDTR and SetCommState.
  [[nodiscard]] bool Dtr(const std::string& device) const;
  [[nodiscard]] std::size_t OpenHandles() const;

  comm::Result<comm::Handle> CreateFileA(std::string_view path) override;
  comm::Status SetupComm(comm::Handle handle, std::uint32_t in_queue, std::uint32_t out_queue) override;
  comm::Status SetCommState(comm::Handle handle, const comm::Dcb& dcb) override;
  comm::Status SetCommTimeouts(comm::Handle handle, const comm::CommTimeouts& timeouts) override;
  comm::Status EscapeCommFunction(comm::Handle handle, comm::EscapeFunction function) override;
  comm::Status PurgeComm(comm::Handle handle, std::uint32_t flags) override;
  comm::Result<std::size_t> WriteFile(comm::Handle handle, std::span<const std::byte> bytes) override;
  void CloseHandle(comm::Handle handle) override;
  comm::Status SetCommMask(comm::Handle handle, std::uint32_t mask) override;
  comm::Result<std::uint32_t> GetCommModemStatus(comm::Handle handle) override;
  comm::Result<comm::CommErrors> ClearCommError(comm::Handle handle) override;
  comm::Result<std::shared_ptr<comm::WaitStop>> CreateWaitStop(comm::Handle handle) override;
  comm::WaitResult WaitCommEvent(comm::Handle handle, comm::WaitStop& stop) override;

 private:
  class Stop;
  struct Port {
    std::string device;
    bool rts = false;
    bool dtr = false;
    std::uint32_t mask = 0;
    std::uint32_t pending = 0;   // events not yet reported
    std::shared_ptr<Stop> stop;  // of the handle's event waits
  };
  void RaiseLocked(std::uint32_t events);
  // Logs `line` and returns the error the call fails with (0: none): the
  // natural one (a bad handle, no such device) or else a scripted one.
  int Enter(std::unique_lock<std::mutex>& lock, const std::string& line, int natural_error);
  [[nodiscard]] int BadHandle(comm::Handle handle) const;

  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::map<std::string, std::pair<int, int>> failures_;  // call -> (error, times)
  std::size_t timeout_after_ = SIZE_MAX;
  std::uint32_t modem_status_ = 0;
  std::set<std::string> devices_ = {R"(\\.\COM1)", R"(\\.\COM2)"};
  std::function<void(const std::string&)> observer_;
  std::thread::id observer_thread_;
  std::condition_variable events_cv_;
  int wait_failure_ = 0;
  int wait_stop_failure_ = 0;
  int waiting_ = 0;
  std::map<std::string, int> waiting_on_;
  int waits_returned_ = 0;
  std::vector<comm::Dcb> dcbs_;
  std::vector<comm::CommTimeouts> timeouts_;
  std::vector<Write> writes_;
  std::map<comm::Handle, Port> ports_;
  comm::Handle next_handle_ = 1;
};

}  // namespace kalimbor::testing
