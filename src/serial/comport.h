// The serial port component: holds the port name, the line settings and,
// while open, the line; opens and closes the port through the comm layer in
// a fixed order, drives RTS, purges and writes. Controls bound to it through
// a TComLink hear of the connection and the modem line levels.
//
// Every member runs on the user-interface thread. A failed step throws
// EComPort and leaves the state the step had reached, as documented per step.
// While the port is open an event thread of its own watches the line and
// hands what it sees to the user-interface thread (TComThread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_loop.h"
#include "base/thread_check.h"
#include "comm/comm.h"
#include "serial/comport_settings.h"
#include "serial/comport_texts.h"
#include "serial/comthread.h"

namespace kalimbor::serial {

class EComPort : public std::runtime_error {
 public:
  // win_code: the system's error number, or -1 for a failure without a
  // system call.
  EComPort(int win_code, const std::string& message, std::string hint = {}, std::string port = {})
      : std::runtime_error(message), win_code_(win_code), hint_(std::move(hint)), port_(std::move(port)) {}

  [[nodiscard]] int WinCode() const { return win_code_; }
  // How the user can fix it, for the failures a user can fix; else empty.
  [[nodiscard]] const std::string& Hint() const { return hint_; }
  // The name of the port the failed step was on.
  [[nodiscard]] const std::string& Port() const { return port_; }

 private:
  int win_code_;
  std::string hint_;
  std::string port_;
};

// What a bound control receives. Empty slots are skipped. UI thread.
struct TComLink {
  std::function<void(bool)> OnConn;       // on after the open, off after the close
  std::function<void(bool)> OnCTSSignal;  // the line levels
  std::function<void(bool)> OnDSRSignal;
  std::function<void(bool)> OnRLSDSignal;
  std::function<void()> OnTxActivity;    // a write went out
  std::function<void()> OnPortReleased;  // the component is being destroyed
  // The event thread ended on a failure: the device hung up (pulled out,
  // the server gone), and the lines can no longer be followed.
  std::function<void()> OnLineLost;
};

class TComPort {
 public:
  // `loop`: the event loop of the user-interface thread, which carries the
  // event thread's deliveries out; without one the line is not watched,
  // whatever Settings.Events say.
  explicit TComPort(comm::Comm& comm, base::EventLoop* loop = nullptr);
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;
  // Closes a port still open without notifying and without raising anything
  // (an owner that wants failures reported calls Close() first).
  ~TComPort();

  // The line settings. Applied at every open; changing them while open takes
  // effect at the next open.
  TComPortSettings Settings;

  [[nodiscard]] const std::string& Port() const { return port_; }
  // The same name (letter case counts) does nothing. Otherwise the name is
  // stored; an open port is closed and opened again on it. If that close
  // fails, the port stays open on the previous device and no open is tried.
  void SetPort(std::string name);

  [[nodiscard]] bool Connected() const { return connected_; }
  // The name the open port was opened on (Port() may name another after a
  // change whose close failed); empty while closed.
  [[nodiscard]] const std::string& OpenedOn() const { return opened_on_; }

  // Nothing when open. Fails with "Unable to open com port" (port closed;
  // with a hint for the errors a user can fix), with "SetCommState function
  // failed" for settings the line cannot take (line closed again, port
  // closed), with EThread (port open, no event thread, no link told) or with
  // "GetCommModemStatus function failed" (port open, thread running). The
  // queue sizes and the time-outs have no call of their own: the write
  // deadline is the component's.
  void Open();
  // Runs `work`, the open's calls to the comm layer for the port named
  // `port`, to its end, for an open that may block (its backend says so:
  // comm::PortFacts::open_may_block). Without one, and for every other
  // open, it runs on the calling thread; a window may run it on another
  // and serve its event loop meanwhile. User-interface thread.
  using BlockingCall = std::function<void(std::string_view port, const std::function<void()>& work)>;
  void SetBlockingCall(BlockingCall call) { blocking_call_ = std::move(call); }
  // Nothing when closed. Fails with "PurgeComm function failed" when the
  // transfers in progress cannot be ended, before the event thread is
  // stopped; the port then stays open, unless the device has hung up.
  // Otherwise waits for the event thread's end: nothing it saw reaches a
  // link afterwards.
  void Close();

  // Whether the event thread is still watching the line; it ends early
  // when a reading fails in a delivery or the device hangs up, and the line
  // levels are then reported off (the port stays open).
  [[nodiscard]] bool EventThreadRunning() const { return thread_ && thread_->Running(); }

  // A fresh reading of the input lines. Fails with "GetCommModemStatus
  // function failed".
  comm::ModemLines ModemStatus();

  // Fails with "EscapeCommFunction function failed".
  void SetRTS(bool on);
  // Discards what the device sent and nothing read.
  void PurgeInput();
  // Writes all of `bytes` as one request and waits until the driver holds
  // none of them, within the write time-out of Settings.Timeouts. Returns
  // the number written. A port that is not open, a failed request and a
  // request that ran out of time all fail with "WriteFile function failed".
  std::size_t Write(std::string_view bytes);

  // Links are notified in the order they were registered.
  void RegisterLink(TComLink* link);
  void UnRegisterLink(TComLink* link);

  // The component's own events; none has to be assigned.
  std::function<void()> OnBeforeOpen;
  std::function<void()> OnAfterOpen;
  std::function<void()> OnBeforeClose;
  std::function<void()> OnAfterClose;
  std::function<void(bool)> OnCTSChange;
  std::function<void(bool)> OnDSRChange;
  std::function<void(bool)> OnRLSDChange;
  // Line events, as the event thread delivers them.
  std::function<void(TComErrors)> OnError;      // the errors read
  std::function<void(std::uint32_t)> OnRxChar;  // bytes waiting, none read
  std::function<void()> OnTxEmpty;
  std::function<void()> OnBreak;
  std::function<void()> OnRing;
  std::function<void()> OnRxFlag;
  std::function<void()> OnRx80Full;

 private:
  // One delivery of the event thread; false when a reading failed.
  bool Deliver(comm::Events events) noexcept;
  bool DeliverEvents(comm::Events events) noexcept;
  // The event thread ended on a failure.
  void LineLost() noexcept;
  // Every line level reported off, to the links and the events.
  void DarkenLines();
  // The failure of a step on the port: the one open, else the one named.
  [[noreturn]] void Fail(ComText text, comm::ErrorCode error) const;
  void Check(comm::Status status, ComText text) const;
  // Stops the event thread and waits for its end.
  void StopThread();
  void ReadLinesForLinks();
  void SendLineLevel(std::function<void(bool)> TComLink::*slot, const std::function<void(bool)>& event, bool on);
  template <typename... Args>
  void NotifyLinks(std::function<void(Args...)> TComLink::*slot, Args... args);

  comm::Comm& comm_;
  base::EventLoop* const loop_;
  std::string port_ = "COM1";
  bool connected_ = false;
  std::string opened_on_;
  std::unique_ptr<comm::Line> line_;
  std::unique_ptr<TComThread> thread_;  // after the line: it goes first
  // A thread stopped from inside its own delivery; freed once that is over.
  std::unique_ptr<TComThread> retired_;
  bool delivering_ = false;
  BlockingCall blocking_call_;
  std::vector<TComLink*> links_;
  base::ThreadCheck ui_thread_;
};

}  // namespace kalimbor::serial
