#include "cli/serve.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error_text.h"
#include "base/poll_loop.h"
#include "base/wake.h"
#include "cli/command_line.h"
#include "cli/send_command.h"
#include "cli/serve_platform.h"
#include "comm/errors.h"
#include "comm/platform/platform.h"
#include "display/display_text.h"
#include "holder/place.h"
#include "mqtt/status.h"
#include "ports/port_rows.h"
#include "runtime/failure.h"
#include "runtime/units.h"
#include "serial/display_line.h"
#include "wire/frame.h"

namespace kalimbor::cli {

namespace {

using namespace std::chrono_literals;
using Clock = base::EventLoop::Clock;

// The syslog priorities, which the journal reads from a "<N>" prefix; a lower number is more
// urgent.
constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr int kInfo = 6;

// udev makes a node and then its links within a few milliseconds.
constexpr auto kSettle = 150ms;

// A wait in seconds, two digits at most: "0.5", "2".
std::string Seconds(std::chrono::milliseconds wait) {
  std::array<char, 32> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(),
                                          static_cast<double>(wait.count()) / 1000.0, std::chars_format::general, 2);
  return error == std::errc{} ? std::string(text.data(), end) : std::string("?");
}

holder::Answer AnswerFrom(const runtime::Failure& failure) {
  return {.ok = false, .message = OneLine(runtime::FailureText(failure.message)), .hint = OneLine(failure.hint)};
}

}  // namespace

Service::Service(base::PollLoop& loop, Options options)
    : loop_(loop),
      options_(std::move(options)),
      comm_(options_.comm != nullptr ? *options_.comm : comm::platform::Ports()),
      port_(comm_, &loop_),
      retry_wait_(options_.retry_first) {
  port_.Settings = serial::kDisplaySettings;
  port_.SetPort(options_.port);
  port_.SetBlockingCall([this](std::string_view port, const std::function<void()>& work) { OpenServed(port, work); });
  not_open_ = {.ok = false,
               .message = "the port " + options_.port + " is being opened",
               .hint = "Send the text again in a moment."};
  link_.OnLineLost = [this] {
    // Not from inside the delivery that tells it: the close waits for the
    // event thread that is delivering.
    gone_later_ = loop_.At(Clock::now(), [this] {
      gone_later_.reset();
      PortGone("the line hung up");
    });
  };
  link_.OnDSRSignal = [this](bool on) {
    status_.dsr = on;
    Report();
  };
  port_.RegisterLink(&link_);
  status_.port = options_.port;
}

Service::~Service() { Stop(); }

void Service::Say(const std::string& line, int priority) const {
  if (options_.log) options_.log("kalimbor: " + line, priority);
}

void Service::Log(const std::string& line, int priority) { Say(OneLine(line), priority); }

// The status follows ready_, not whether the handle is open: a port that opened but failed a later
// step is still told as closed. DSR is cleared with it, because the last signal seen says nothing
// about a line that is not in use.
void Service::Report() {
  status_.open = ready_;
  if (!ready_) status_.dsr = false;
  if (mqtt_) mqtt_->SetStatus(status_);
}

void Service::Show(const std::string& text, Done done) {
  // Shown once the port is open: a display that comes back gets the text
  // it missed.
  mqtt_waiting_.reset();
  // Only the newest text waits: each call drops the one before, even when the new text turns out
  // to be invalid. The sender is still told at once that the port is not open, through Handle()
  // below.
  if (!ready_ && display::TextFromBytes(text).problem == display::ScriptText::Problem::kNone) mqtt_waiting_ = text;
  Handle(text, [done = std::move(done)](const holder::Answer& answer) {
    done(answer.ok ? std::nullopt : std::optional<std::string>(answer.message));
  });
}

void Service::Refused(const std::string& why) {
  status_.error = why;
  Report();
  Say("mqtt: a message is no text: " + OneLine(why), kWarning);
}

void Service::Finished(const std::string& held, const holder::Answer& answer) {
  if (answer.ok) {
    status_.text = held;
    status_.sent_at = mqtt::IsoUtc(std::chrono::system_clock::now());
    status_.error.reset();
  } else {
    status_.error = answer.message;
  }
  Report();
}

std::optional<std::string> Service::Start() {
  holder::Server::Options listen{.path = options_.socket_path, .group = options_.group};
  listen.too_long = "the text has more than the " + std::to_string(display::kMaxDisplayText) + " characters allowed";
  holder::Server::Made made = holder::Server::Listen(
      loop_, listen, [this](const std::string& text, holder::Server::Reply reply) { Handle(text, std::move(reply)); });
  if (!made.server) {
    const std::string& path = options_.socket_path;
    if (comm::Means(made.error, comm::Error::kTaken)) {
      return "another program already holds " + options_.port + " (" + path + ")";
    }
    return "cannot listen on " + path + ": " + made.what + ": " + base::ErrorText(made.error);
  }
  server_ = std::move(made.server);
  if (options_.mqtt) {
    std::string failure;
    mqtt_ = mqtt::Start(loop_, *options_.mqtt, status_, *this, failure);
    if (!mqtt_) {
      server_.reset();
      return "mqtt: " + failure;
    }
    Report();
  }
  Say("started on " + options_.port + ", texts taken at " + server_->Path(), kInfo);
  WatchPorts();
  TryOpen();
  return std::nullopt;
}

void Service::WatchPorts() {
  // A device comes back as a node in /dev; a port without a device file (a
  // server on the network) has no such sign, and only the back-off tries it
  // again.
  if (!options_.watch || comm_.FactsOf(options_.port).device_file.empty()) return;
  comm::Result<std::unique_ptr<comm::PortWatch>> made = options_.watch();
  if (!made.ok() || !made.value) return;
  port_watch_ = std::move(made.value);
  port_watch_readable_ = loop_.WatchReadable(port_watch_->NativeHandle(), [this] {
    port_watch_->Consume();
    if (port_.Connected() || stopped_) return;
    // Once the change has settled, in place of the back-off's next try.
    retry_ = loop_.At(Clock::now() + kSettle, [this] {
      retry_.reset();
      TryOpen();
    });
  });
}

void Service::TryOpen() {
  // A try that comes due while one is under way (a node that appears) is
  // that one's.
  if (stopped_ || ready_ || opening_) return;
  try {
    // As the window's connect: open, RTS up, what the device sent dropped.
    // A port left open by a step that failed only has the rest tried again.
    if (!port_.Connected()) port_.Open();
    if (stopped_) {
      // Stopped while a network port opened, and the open waited for.
      port_.Close();
      return;
    }
    port_.SetRTS(true);
    port_.PurgeInput();
  } catch (...) {
    if (stopped_) return;
    const runtime::Failure failure = runtime::DescribeCurrentException();
    not_open_ = AnswerFrom(failure);
    Say(options_.port + ": " + OneLine(runtime::FailureText(failure.message)) + "; trying again in " +
            Seconds(retry_wait_) + " s",
        kWarning);
    ScheduleRetry();
    return;
  }
  ready_ = true;
  retry_wait_ = options_.retry_first;
  Say(options_.port + (was_open_ ? ": open again" : ": open"), kInfo);
  was_open_ = true;
  status_.error.reset();
  Report();
  if (std::optional<std::string> waiting = std::exchange(mqtt_waiting_, std::nullopt)) {
    Handle(*waiting, [](const holder::Answer&) {});
  }
}

void Service::OpenServed(std::string_view /*port*/, const std::function<void()>& work) {
  // Only an open that may block comes here (a network port's): a local one
  // is over at once, as the window's is.
  // Everything the wait needs is made before the worker starts, and every
  // way out of here once it runs joins it first: it uses this frame.
  std::optional<base::Wake> over;
  std::unique_ptr<base::EventLoop::Watch> woken;
  try {
    over.emplace();
    woken = loop_.WatchReadable(over->Handle(), [&over] { over->Consume(); });
  } catch (const std::exception&) {
    work();  // nothing to wait with: the open holds the loop, as a local one does
    return;
  }
  std::atomic<bool> done = false;
  std::exception_ptr failure;
  std::thread worker;
  try {
    worker = std::thread([&] {
      // No exception crosses the worker's edge: it is thrown again here.
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
      over->Set();
    });
  } catch (const std::system_error&) {
    woken.reset();
    work();
    return;
  }
  opening_ = true;
  try {
    while (!done) {
      if (loop_.RunOnce()) continue;
      // SIGTERM or SIGINT while the server has not answered yet: the open's
      // calls cannot be cut short, and its worker uses this frame, so
      // everything else is ended as a stop ends it, then the process.
      Stop();
      if (options_.end_process) options_.end_process();
      break;  // without a way to end it, the open is waited for
    }
  } catch (...) {
    worker.join();
    opening_ = false;
    throw;
  }
  worker.join();
  woken.reset();
  opening_ = false;
  if (failure) std::rethrow_exception(failure);
}

// Uses the present wait and doubles it for the next time, up to the limit: from 1 s with a limit
// of 5 s the waits are 1, 2, 4, 5 and 5 s. Callers log retry_wait_ before calling, while it is
// still the wait about to be used.
void Service::ScheduleRetry() {
  const std::chrono::milliseconds wait = retry_wait_;
  retry_wait_ = std::min(retry_wait_ * 2, options_.retry_most);
  retry_ = loop_.At(Clock::now() + wait, [this] {
    retry_.reset();
    TryOpen();
  });
}

void Service::PortGone(const std::string& why) {
  if (!ready_ || stopped_) return;
  ready_ = false;
  try {
    port_.Close();
  } catch (...) {
    // The line is gone; a close that failed is tried with the next open.
  }
  not_open_ = {.ok = false,
               .message = "the port " + options_.port + " is gone: " + why,
               .hint = "It is opened again as soon as it is back."};
  Say(options_.port + ": gone (" + why + "); trying again in " + Seconds(retry_wait_) + " s", kWarning);
  status_.error = not_open_.message;
  Report();
  ScheduleRetry();
}

void Service::Handle(const std::string& text, holder::Server::Reply reply) {
  if (stopped_) {
    reply({.ok = false, .message = "the service is stopping"});
    return;
  }
  const display::ScriptText checked = display::TextFromBytes(text);
  if (checked.problem != display::ScriptText::Problem::kNone) {
    const holder::Answer answer{.ok = false, .message = display::ProblemText(checked, display::kMaxDisplayText)};
    Finished({}, answer);
    reply(answer);
    return;
  }
  if (!ready_) {
    Finished({}, not_open_);
    reply(not_open_);
    return;
  }
  current_.push_back({wire::BuildFrame(checked.bytes), checked.held, std::move(reply)});
  ScheduleWrite();
}

void Service::ScheduleWrite() {
  // One timer serves the whole queue. Its callback clears write_timer_ first, or the call that
  // arranges the next frame would return here and the queue would stand still.
  if (write_timer_ || current_.empty()) return;
  // The window's spacing: the pause before the write, and the pause after
  // the last one, whichever ends later.
  Clock::time_point at = Clock::now() + serial::kPauseBeforeWrite;
  if (last_write_end_) {
    // With pauses of 100 ms before and 300 ms after, a text that comes 50 ms after the last write
    // goes out 400 ms after that write, not 150.
    at = std::max(at, *last_write_end_ + serial::kPauseBeforeWrite + serial::kPauseAfterWrite);
  }
  write_timer_ = loop_.At(at, [this] {
    write_timer_.reset();
    WriteCurrent();
    ScheduleWrite();
  });
}

void Service::WriteCurrent() {
  if (current_.empty()) return;
  Current current = std::move(current_.front());
  current_.pop_front();
  if (!ready_) {
    Finished(current.held, not_open_);
    current.reply(not_open_);
    return;
  }
  try {
    port_.Write(current.frame);
  } catch (...) {
    last_write_end_ = Clock::now();
    bool hung_up = false;
    try {
      throw;
    } catch (const serial::EComPort& e) {
      hung_up = comm::Means(e.WinCode(), comm::Error::kHungUp);
    } catch (...) {  // told as any other failure below
    }
    const runtime::Failure failure = runtime::DescribeCurrentException();
    const holder::Answer answer = AnswerFrom(failure);
    Finished(current.held, answer);
    current.reply(answer);
    Say(options_.port + ": " + OneLine(runtime::FailureText(failure.message)), kError);
    if (hung_up) PortGone("the line hung up");
    return;
  }
  last_write_end_ = Clock::now();
  Finished(current.held, {.ok = true});
  current.reply({.ok = true});
  Say("sent \"" + OneLine(current.held) + "\" to " + options_.port, kInfo);
}

void Service::Stop() {
  if (stopped_) return;
  stopped_ = true;
  retry_.reset();
  write_timer_.reset();
  for (Current& current : std::exchange(current_, {}))
    current.reply({.ok = false, .message = "the service is stopping"});
  // Offline at the broker first: the port is still as the status said.
  mqtt_.reset();
  server_.reset();
  if (port_.Connected()) {
    try {
      if (ready_) port_.SetRTS(false);
      port_.Close();
    } catch (...) {
      Say(options_.port + ": " + OneLine(runtime::FailureText(runtime::DescribeCurrentException().message)), kWarning);
    }
  }
  port_.UnRegisterLink(&link_);
  Say("stopped", kInfo);
}

int RunServe(const CommandLine& line, const std::optional<std::string>& remembered) {
  const auto fail = [](const std::string& text, int code) {
    WriteText(stderr, "kalimbor: " + text + "\n");
    return code;
  };
  if (const std::optional<runtime::Failure> failure = runtime::StartUnits()) {
    WriteText(stderr, runtime::RunTimeErrorText(failure->message) + '\n');
    return runtime::kExitUnitFailure;
  }
  std::optional<std::uint32_t> admitted;
  if (!line.socket_group.empty()) {
    admitted = platform::GroupId(line.socket_group);
    if (!admitted) return fail("no group '" + line.socket_group + "'", kExitUsage);
  }
  const platform::StopRequests stop;
  if (!stop.Valid()) return fail(stop.Failure(), 1);

  const bool journal = platform::ToJournal();
  base::PollLoop loop;
  Service::Options options;
  options.port = SendPort(line, remembered);
  options.socket_path = holder::SocketPath(holder::ListenDirectory(), ports::StableNameNow(options.port));
  options.group = admitted;
  options.mqtt = line.mqtt;
  options.watch = &comm::platform::CreatePortWatch;
  options.log = [journal](const std::string& text, int priority) {
    WriteText(stderr, (journal ? "<" + std::to_string(priority) + ">" : std::string()) + text + '\n');
  };
  options.end_process = [] {
    // Everything is said and the socket is gone: only the open's worker is
    // left, which the end of the process ends.
    std::fflush(nullptr);
    std::_Exit(runtime::kExitOk);
  };
  // Taken from the start: the first open may be a network port's.
  const auto stopping = loop.WatchReadable(stop.Handle(), [&loop] { loop.Quit(); });
  Service service(loop, options);
  if (const std::optional<std::string> problem = service.Start()) return fail(*problem, 1);
  loop.Run();
  service.Stop();
  stop.Over();
  return runtime::kExitOk;
}

}  // namespace kalimbor::cli
