// What `--serve` has of its platform: what asks it to stop, whether its
// standard error is the journal, and the group a socket may admit. Each
// platform's file (serve_posix.cpp, serve_win32.cpp). The program's main
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/native_handle.h"

namespace kalimbor::cli::platform {

// What asks the service to stop, as a handle its loop watches, ready once
// a stop is asked: on Linux SIGTERM and SIGINT (a signalfd, the signals
// blocked first, so that every thread started later inherits that); on
// Windows Ctrl+C, Ctrl+Break and the console window's close, logoff or
// shutdown (an event the console's handler sets). Made on the main
// thread before any other thread exists; one at a time.
class StopRequests {
 public:
  StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  ~StopRequests();

  // Whether the stops are taken; else Failure() says why.
  [[nodiscard]] bool Valid() const;
  // "cannot take SIGTERM: ..." and the like, one line.
  [[nodiscard]] const std::string& Failure() const;
  [[nodiscard]] base::NativeHandle Handle() const;
  // The stop is over (RTS dropped, the port closed, the socket gone): on
  // Windows a console that is being closed waits for this, up to a few
  // seconds, before Windows ends the process.
  void Over() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether standard error is the journal's stream, which reads a "<N>" in
// front of a line as its priority (systemd's JOURNAL_STREAM); never on
// Windows.
bool ToJournal();

// The id of the group `name`; nullopt when no group has that name (on
// Windows, where no group is admitted, never one).
std::optional<std::uint32_t> GroupId(const std::string& name);

}  // namespace kalimbor::cli::platform
