// Watching the line for real: the POSIX comm layer's event wait and the
// port's event thread on pseudo-terminals that the modem-line fixture lends
// modem lines, the window's lamps on top of them, and the stop that must
// never be lost.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "base/poll_loop.h"
#include "comm/posix/tty_comm.h"
#include "serial/comport.h"
#include "support/modem_lines.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;

// How often a thread has been switched out, from the kernel's own counts.
std::optional<long> ContextSwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string key;
  long total = 0;
  bool found = false;
  while (status >> key) {
    if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
      long value = 0;
      status >> value;
      total += value;
      found = true;
    }
  }
  return found ? std::optional<long>(total) : std::nullopt;
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A pty with modem lines, opened through the POSIX comm layer as COM1.
class WatchedPty {
 public:
  explicit WatchedPty(bool lend_lines = true) {
    if (lend_lines) lines.emplace(pty.slave_path());
    comm.SetDeviceMap([this](std::string_view name) { return name == "COM1" ? pty.slave_path() : ""; });
  }

  std::unique_ptr<comm::Line> Open() {
    comm::Result<std::unique_ptr<comm::Line>> opened = comm.Open("COM1");
    EXPECT_TRUE(opened.ok()) << "error " << opened.error;
    return std::move(opened.value);
  }

  Pty pty;
  std::optional<ModemLines> lines;
  comm::posix::TtyComm comm;
};

// One wait on its own thread, as the event thread makes it.
struct Waiter {
  explicit Waiter(comm::Line& line) : stop(line.MakeWaitStop().value) {
    result = std::async(std::launch::async, [this, &line] {
      tid = CurrentTid();
      return line.WaitEvents(*stop);
    });
  }
  ~Waiter() {
    stop->Set();
    if (result.valid()) result.wait();
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // The result, or a failure after kPatience.
  std::optional<comm::WaitResult> Get() {
    if (result.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

  std::shared_ptr<comm::WaitStop> stop;
  std::atomic<pid_t> tid{0};
  std::future<comm::WaitResult> result;
};

TEST(EventWait, ReportsEachWatchedLineChange) {
  struct Case {
    const char* what;
    std::function<void(ModemLines&)> change;
    comm::Events mask;
    comm::Events events;
  };
  const std::vector<Case> cases = {
      {"DSR on", [](ModemLines& l) { l.SetInputs(TIOCM_DSR); }, comm::event::kAll, comm::event::kDsr},
      {"CTS on", [](ModemLines& l) { l.SetInputs(TIOCM_CTS); }, comm::event::kAll, comm::event::kCts},
      {"carrier", [](ModemLines& l) { l.SetInputs(TIOCM_CD); }, comm::event::kAll, comm::event::kDcd},
      {"ring", [](ModemLines& l) { l.SetInputs(TIOCM_RI); }, comm::event::kAll, comm::event::kRing},
      {"DSR and CTS at once", [](ModemLines& l) { l.SetInputs(TIOCM_DSR | TIOCM_CTS); }, comm::event::kAll,
       comm::event::kDsr | comm::event::kCts},
      {"DSR came and went", [](ModemLines& l) { l.Pulse(TIOCM_DSR); }, comm::event::kAll, comm::event::kDsr},
      {"only what the mask holds", [](ModemLines& l) { l.SetInputs(TIOCM_DSR | TIOCM_CTS); }, comm::event::kCts,
       comm::event::kCts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedPty port;
    const std::unique_ptr<comm::Line> line = port.Open();
    ASSERT_TRUE(line->SetEventMask(c.mask).ok());
    Waiter waiter(*line);
    ASSERT_TRUE(Eventually([&] { return port.lines->Blocked() == 1; })) << "the wait never blocks";
    c.change(*port.lines);
    const std::optional<comm::WaitResult> got = waiter.Get();
    ASSERT_TRUE(got) << "the change never ended the wait";
    EXPECT_EQ(got->outcome, comm::WaitOutcome::kEvents);
    EXPECT_EQ(got->events, c.events);
  }
}

TEST(EventWait, WhatCameBeforeTheMaskOrOutsideItIsNoEvent) {
  WatchedPty port;
  const std::unique_ptr<comm::Line> line = port.Open();
  port.lines->SetInputs(TIOCM_DSR);
  ASSERT_TRUE(line->SetEventMask(comm::event::kDsr).ok());
  {
    Waiter waiter(*line);
    ASSERT_TRUE(Eventually([&] { return port.lines->Blocked() == 1; }));
    port.lines->SetInputs(TIOCM_DSR | TIOCM_CTS);  // CTS is not watched
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waiter.result.wait_for(0s), std::future_status::timeout) << "woke for a change it does not watch";
    waiter.stop->Set();
    const std::optional<comm::WaitResult> got = waiter.Get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->outcome, comm::WaitOutcome::kStopped);
  }
  // A change between two waits is the next wait's event.
  port.lines->SetInputs(0);
  Waiter next(*line);
  const std::optional<comm::WaitResult> got = next.Get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->events, comm::event::kDsr);
}

// The stop must reach a thread wherever it is: before its wait, on its way
// into TIOCMIWAIT (where a single signal is lost), or blocked inside it.
// A lost stop fails here instead of hanging.
TEST(EventWait, StopIsNeverLost) {
  WatchedPty port;
  const std::unique_ptr<comm::Line> line = port.Open();
  ASSERT_TRUE(line->SetEventMask(comm::event::kAll).ok());
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> delay_us(0, 100);
  constexpr int kCycles = 1000;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const int moment = cycle % 3;
    std::optional<Waiter> waiter;
    std::thread stopper;
    if (moment == 0) {
      // Any moment around the start of the wait.
      waiter.emplace(*line);
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(random));
      while (std::chrono::steady_clock::now() < until) {
      }
      waiter->stop->Set();
    } else if (moment == 1) {
      // On the way in: the stop's first signal lands there and is lost;
      // the thread then goes on into the wait.
      port.lines->HoldWaitEntry(true);
      waiter.emplace(*line);
      ASSERT_TRUE(Eventually([&] { return port.lines->Entering() == 1; })) << "cycle " << cycle;
      stopper = std::thread([&] { waiter->stop->Set(); });
      std::this_thread::sleep_for(1ms);
      port.lines->HoldWaitEntry(false);
    } else {
      waiter.emplace(*line);
      ASSERT_TRUE(Eventually([&] { return port.lines->Blocked() == 1; })) << "cycle " << cycle;
      waiter->stop->Set();
    }
    const std::optional<comm::WaitResult> got = waiter->Get();
    if (stopper.joinable()) {
      if (!got) port.lines->SetMode(ModemMode::kHungUp);  // lets a lost stop's thread go
      stopper.join();
    }
    ASSERT_TRUE(got) << "stop lost at cycle " << cycle;
    ASSERT_EQ(got->outcome, comm::WaitOutcome::kStopped) << "cycle " << cycle;
  }
}

// Also where nothing can notify of the lines: the tty itself hangs up.
TEST(EventWait, HangUpFailsTheWait) {
  for (const bool lend_lines : {true, false}) {
    SCOPED_TRACE(lend_lines ? "a driver that notifies" : "a device without modem lines");
    WatchedPty port(lend_lines);
    const std::unique_ptr<comm::Line> line = port.Open();
    ASSERT_TRUE(line->SetEventMask(comm::event::kAll).ok());
    Waiter waiter(*line);
    ASSERT_TRUE(Eventually([&] { return waiter.tid.load() != 0; }));
    if (lend_lines) {
      ASSERT_TRUE(Eventually([&] { return port.lines->Blocked() == 1; }));
      port.lines->SetMode(ModemMode::kHungUp);
    } else {
      std::this_thread::sleep_for(20ms);
      port.pty.CloseMaster();
    }
    const std::optional<comm::WaitResult> got = waiter.Get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->outcome, comm::WaitOutcome::kFailed);
    EXPECT_EQ(got->error, EIO);
  }
}

// A driver that reports levels but cannot notify is read every 20 ms.
TEST(EventWait, LevelsOnlyDriverIsPolled) {
  WatchedPty port;
  port.lines->SetMode(ModemMode::kLevelsOnly);
  const std::unique_ptr<comm::Line> line = port.Open();
  ASSERT_TRUE(line->SetEventMask(comm::event::kAll).ok());
  Waiter waiter(*line);
  const std::uint32_t reads_before = port.lines->Reads();
  std::this_thread::sleep_for(400ms);
  const std::uint32_t reads = port.lines->Reads() - reads_before;
  // 20 polls are due; a loaded machine may manage fewer, never none.
  EXPECT_GE(reads, 4U) << "polled too rarely";
  EXPECT_LE(reads, 60U) << "polled far too often";
  port.lines->SetInputs(TIOCM_DSR);
  const std::optional<comm::WaitResult> got = waiter.Get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->events, comm::event::kDsr);
}

// With nothing happening, a waiting thread is not woken at all, both where
// the driver can notify and where the device has no modem lines.
TEST(EventWait, NoPeriodicWakeUps) {
  for (const bool lend_lines : {true, false}) {
    SCOPED_TRACE(lend_lines ? "a driver that notifies" : "a device without modem lines");
    WatchedPty port(lend_lines);
    const std::unique_ptr<comm::Line> line = port.Open();
    ASSERT_TRUE(line->SetEventMask(comm::event::kAll).ok());
    Waiter waiter(*line);
    ASSERT_TRUE(Eventually([&] { return waiter.tid.load() != 0; }));
    std::this_thread::sleep_for(50ms);  // settled in its wait
    const std::optional<long> before = ContextSwitches(waiter.tid);
    std::this_thread::sleep_for(500ms);
    const std::optional<long> after = ContextSwitches(waiter.tid);
    ASSERT_TRUE(before && after);
    EXPECT_LE(*after - *before, 2) << "the waiting thread woke up " << (*after - *before) << " times";
    waiter.stop->Set();
    const std::optional<comm::WaitResult> got = waiter.Get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->outcome, comm::WaitOutcome::kStopped);
  }
}

// The port's event thread on the fixture: opened and closed a thousand
// times while the line keeps changing, it never hangs and never leaves a
// thread or a handle behind.
TEST(EventThread, ThousandOpenCloseCyclesWhileTheLineChanges) {
  WatchedPty device;
  base::PollLoop loop;
  serial::TComPort port(device.comm, &loop);
  std::atomic<bool> done{false};
  std::thread line([&] {
    std::uint32_t inputs = 0;
    while (!done) {
      inputs ^= TIOCM_DSR;
      device.lines->SetInputs(inputs);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Each open and each close sends DSR once; the rest are deliveries.
  int readings = 0;
  port.OnDSRChange = [&](bool) { ++readings; };
  const std::size_t descriptors = OpenDescriptors();
  constexpr int kCycles = 1000;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    port.Open();
    if (cycle % 10 == 0) {
      // Now and then a delivery for certain, then the close races the next.
      const int expected = readings;
      ASSERT_TRUE(loop.RunUntil([&] { return readings > expected; }, base::PollLoop::Clock::now() + kPatience))
          << "no delivery at cycle " << cycle;
    } else if (cycle % 3 == 0) {
      loop.RunOnce(base::PollLoop::Clock::now());
    }
    port.Close();
    ASSERT_FALSE(port.Connected()) << "cycle " << cycle;
  }
  done = true;
  line.join();
  const int deliveries = readings - 2 * kCycles;
  std::printf("[ open/close ] %d cycles, %d deliveries\n", kCycles, deliveries);
  EXPECT_GE(deliveries, kCycles / 10);
  EXPECT_EQ(device.lines->Blocked(), 0) << "a thread still waits";
  loop.RunOnce(base::PollLoop::Clock::now());
  EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors left behind";
}

// The moment a single change is lost at otherwise: after the window has
// read the line, and after the thread's own look at it, but before
// TIOCMIWAIT takes its snapshot of the counters. Held open here, so it is
// hit every time.
TEST(EventThread, AChangeJustBeforeTheWaitBeginsReachesTheLamp) {
  WatchedPty device;
  base::PollLoop loop;
  serial::TComPort port(device.comm, &loop);
  std::optional<bool> lamp;
  port.OnDSRChange = [&](bool on) { lamp = on; };
  port.Open();
  const auto run_until = [&](const std::function<bool()>& done) {
    const auto until = base::PollLoop::Clock::now() + kPatience;
    while (!done() && base::PollLoop::Clock::now() < until) loop.RunOnce(base::PollLoop::Clock::now() + 1ms);
    return done();
  };
  ASSERT_TRUE(run_until([&] { return device.lines->Blocked() == 1; }));

  device.lines->HoldWaitEntry(true);
  device.lines->SetInputs(TIOCM_DSR);
  ASSERT_TRUE(run_until([&] { return lamp == true && device.lines->Entering() == 1; }))
      << "the delivery, then the next wait on its way in";
  device.lines->SetInputs(0);
  device.lines->HoldWaitEntry(false);
  EXPECT_TRUE(run_until([&] { return lamp == false; })) << "the lamp still shows DSR on";
  port.Close();
}

// Storms of DSR changes, each ending at a random moment of the event
// thread's round (a wait, a hand-over, the window's reading of the line):
// once a storm is over, the lamp shows the line's last level, every time.
// A change that no wait and no reading saw would leave it wrong until the
// next change.
TEST(EventThread, TheLampIsRightAfterEveryStormOfChanges) {
  WatchedPty device;
  base::PollLoop loop;
  serial::TComPort port(device.comm, &loop);
  std::optional<bool> lamp;
  port.OnDSRChange = [&](bool on) { lamp = on; };
  port.Open();

  constexpr int kStorms = 1000;
  std::mt19937 random(20261219);
  std::uniform_int_distribution<int> changes(5, 40);
  bool level = false;
  int wrong = 0;
  for (int storm = 0; storm < kStorms; ++storm) {
    // About 2,000 changes a second, as a flapping contact makes them.
    const int count = changes(random);
    std::atomic<bool> over{false};
    std::thread line([&] {
      for (int i = 0; i < count; ++i) {
        level = !level;
        device.lines->SetInputs(level ? TIOCM_DSR : 0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      over = true;
    });
    // The loop wakes for deliveries only: it is run in short rounds.
    const auto run_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
      const auto until = base::PollLoop::Clock::now() + limit;
      while (!done() && base::PollLoop::Clock::now() < until) loop.RunOnce(base::PollLoop::Clock::now() + 1ms);
      return done();
    };
    run_until([&] { return over.load(); }, kPatience);
    line.join();
    // Right within a second, or wrong until the next change.
    if (!run_until([&] { return lamp == level; }, 1s)) ++wrong;
  }
  std::printf("[ storms ] the lamp was wrong after %d of %d storms\n", wrong, kStorms);
  EXPECT_EQ(wrong, 0);
  port.Close();
}

}  // namespace
}  // namespace kalimbor::testing
