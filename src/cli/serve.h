// `kalimbor --serve`: the holder of a port without a window. It opens the
// port as the window's connect does, keeps it open, and sends the texts
// handed to its local socket with the window's frame and spacing; when the
// port goes away it says so, keeps its socket, and opens the port again
// once it is back. One line on standard error for each thing that happens.
// A network port opens on a worker while the loop goes on: the socket,
// the broker and the signals are served meanwhile, and a text handed in
// then is answered at once with why the port is not open yet.
//
// The program's main thread, on its poll loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/event_loop.h"
#include "base/poll_loop.h"
#include "cli/command_line.h"
#include "comm/comm.h"
#include "comm/ports.h"
#include "holder/server.h"
#include "mqtt/client.h"
#include "serial/comport.h"

namespace kalimbor::cli {

// How the service says what happens: one line, and its importance as
// syslog counts it (3 error, 4 warning, 6 info).
using ServiceLog = std::function<void(const std::string& line, int priority)>;

class Service : private mqtt::Owner {
 public:
  struct Options {
    std::string port;                    // the name to open, as given
    std::string socket_path;             // where texts are handed in
    std::optional<std::uint32_t> group;  // admitted besides the user (never on Windows)
    comm::Comm* comm = nullptr;          // nullptr: the platform's
    // A watch on where ports appear; empty: none, only the back-off.
    std::function<comm::Result<std::unique_ptr<comm::PortWatch>>()> watch;
    ServiceLog log;
    std::chrono::milliseconds retry_first{500};  // the back-off's first wait, doubled up to
    std::chrono::milliseconds retry_most{5000};
    // The broker to take texts from and report to, or none.
    std::optional<mqtt::Settings> mqtt;
    // Ends the process at once and never returns: for a stop asked while a
    // network port is still opening, whose calls cannot be cut short and
    // whose worker may not outlive what they use. Called after Stop().
    // Empty: the open's end is waited for.
    std::function<void()> end_process;
  };

  Service(base::PollLoop& loop, Options options);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Stop() if it has not run.
  ~Service() override;

  // Listens, starts the broker's client, then opens the port (a failed
  // open is tried again later, a broker that cannot be reached too).
  // Returns what stops the service from starting at all: the socket, the
  // client's module or its files.
  std::optional<std::string> Start();
  // Says offline to the broker, drops RTS, closes the port and removes the
  // socket.
  void Stop();

  [[nodiscard]] bool PortOpen() const { return ready_; }
  [[nodiscard]] const std::string& SocketPath() const { return options_.socket_path; }

 private:
  void TryOpen();
  // The port's BlockingCall, for an open that may block (a network
  // port's): it runs on a worker while this thread serves the loop.
  void OpenServed(std::string_view port, const std::function<void()>& work);
  void ScheduleRetry();
  void PortGone(const std::string& why);
  void Handle(const std::string& text, holder::Server::Reply reply);
  void ScheduleWrite();
  void WriteCurrent();
  // What the broker is told of the display, after each change.
  void Report();
  void Finished(const std::string& held, const holder::Answer& answer);

  // mqtt::Owner
  void Show(const std::string& text, Done done) override;
  void Refused(const std::string& why) override;
  void Log(const std::string& line, int priority) override;
  void WatchPorts();
  // One line of the service's own, "kalimbor: " in front.
  void Say(const std::string& line, int priority) const;

  base::PollLoop& loop_;
  Options options_;
  comm::Comm& comm_;  // the port's backends, which say what it is
  serial::TComPort port_;
  serial::TComLink link_;
  std::unique_ptr<holder::Server> server_;
  std::unique_ptr<comm::PortWatch> port_watch_;
  std::unique_ptr<base::EventLoop::Watch> port_watch_readable_;
  std::unique_ptr<base::EventLoop::Watch> retry_;
  std::unique_ptr<base::EventLoop::Watch> write_timer_;
  std::unique_ptr<base::EventLoop::Watch> gone_later_;
  std::chrono::milliseconds retry_wait_;
  holder::Answer not_open_;  // what a sender hears while the port is not open
  bool ready_ = false;       // open, RTS up, input purged: sends go out
  bool opening_ = false;     // an open runs on the worker
  bool was_open_ = false;
  bool stopped_ = false;
  struct Current {
    std::string frame;
    std::string held;
    holder::Server::Reply reply;
  };
  // In order: a text of the socket's and one of the broker's at most.
  std::deque<Current> current_;
  std::unique_ptr<mqtt::Client> mqtt_;
  mqtt::Status status_;
  // The broker's latest text while the port was not open: sent once it is.
  std::optional<std::string> mqtt_waiting_;
  std::optional<base::EventLoop::Clock::time_point> last_write_end_;
};

// The whole of `--serve`: the units' start, the socket in the user's (or
// the service's) runtime directory (on Windows the user's named pipe), the
// service until SIGTERM or SIGINT (on Windows Ctrl+C, Ctrl+Break or the
// console's close), then exit 0; 1 when it cannot start, 2 for an unknown
// --socket-group.
int RunServe(const CommandLine& line, const std::optional<std::string>& remembered);

}  // namespace kalimbor::cli
