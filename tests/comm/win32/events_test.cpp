// The event wait of the Win32 backend under Wine, against the pretend
// device on COM1: DSR changes, the second look that catches a change
// before a wait has begun, storms, and a stop that is never lost.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "comm/win32/device_client.h"
#include "comm/win32/errors.h"
#include "comm/win32/serial_comm.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using namespace comm;
using namespace comm::win32;

// Long enough for a loaded machine; reached only when something is wrong.
constexpr std::chrono::seconds kPatience(10);

// A wait that did not end leaves a thread that cannot be joined: the
// program ends here, failed, rather than hang until the run's limit.
[[noreturn]] void FailHard(const char* what) {
  std::fprintf(stderr, "FAILED: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

// WaitEvents on a thread of its own, as the component's event thread runs it.
class Waiter {
 public:
  Waiter(Line& line, WaitStop& stop)
      : result_(std::async(std::launch::async, [&line, &stop] { return line.WaitEvents(stop); })) {}

  // Its result, if it comes within `limit`.
  std::optional<WaitResult> Within(std::chrono::milliseconds limit) {
    if (result_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  std::future<WaitResult> result_;
};

// Sets `stop` within kPatience, or ends the program.
void SetWithin(WaitStop& stop) {
  std::future<void> set = std::async(std::launch::async, [&stop] { stop.Set(); });
  if (set.wait_for(kPatience) != std::future_status::ready) FailHard("WaitStop::Set did not return");
}

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<Line>> opened = comm_.Open("COM1");
    ASSERT_EQ(opened.error, 0);
    line_ = std::move(opened.value);
    ASSERT_EQ(line_->Configure(LineSettings{}).error, 0);
    ASSERT_EQ(line_->SetEventMask(event::kDsr | event::kCts).error, 0);
  }
  void TearDown() override { device_.SetDsr(false); }

  std::shared_ptr<WaitStop> MakeStop() {
    Result<std::shared_ptr<WaitStop>> made = line_->MakeWaitStop();
    EXPECT_EQ(made.error, 0);
    return made.value;
  }

  // The next wait's result; it must end within kPatience.
  WaitResult Wait(WaitStop& stop) {
    Waiter waiter(*line_, stop);
    if (std::optional<WaitResult> result = waiter.Within(kPatience)) return *result;
    ADD_FAILURE() << "the wait did not end";
    SetWithin(stop);
    if (!waiter.Within(kPatience)) FailHard("the wait did not end for its stop");
    return {};
  }

  SerialComm comm_;
  DeviceClient device_;
  std::unique_ptr<Line> line_;
};

TEST_F(EventTest, ADsrChangeEndsTheWait) {
  const std::shared_ptr<WaitStop> stop = MakeStop();
  Waiter waiter(*line_, *stop);
  EXPECT_FALSE(waiter.Within(200ms)) << "nothing happened yet";
  device_.SetDsr(true);
  const std::optional<WaitResult> result = waiter.Within(kPatience);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, WaitOutcome::kEvents);
  EXPECT_EQ(result->events, event::kDsr);
  EXPECT_TRUE(line_->ReadModemLines().value.dsr);
}

// Wine's WaitCommEvent compares with the lines as they are when it starts:
// without the look after it has begun, these changes would wake no wait.
TEST_F(EventTest, AChangeBeforeTheWaitBeginsIsReported) {
  const std::shared_ptr<WaitStop> stop = MakeStop();
  // Right after the mask is set, before any wait.
  device_.SetDsr(true);
  WaitResult result = Wait(*stop);
  EXPECT_EQ(result.outcome, WaitOutcome::kEvents);
  EXPECT_EQ(result.events, event::kDsr);
  // Between two waits.
  for (const bool level : {false, true, false}) {
    device_.SetDsr(level);
    result = Wait(*stop);
    EXPECT_EQ(result.outcome, WaitOutcome::kEvents) << "to " << level;
    EXPECT_EQ(result.events, event::kDsr) << "to " << level;
    EXPECT_EQ(line_->ReadModemLines().value.dsr, level);
  }
}

// As the lamp follows DSR: each reported change reads the level afresh.
// Whenever a storm of changes ends, the level read last is the device's.
TEST_F(EventTest, AfterEveryStormTheLevelReadLastIsTheDevices) {
  const std::shared_ptr<WaitStop> stop = MakeStop();
  std::atomic<int> shown{0};         // the level read after the last report
  std::atomic<ErrorCode> failed{0};  // why the watch ended, if it failed
  std::thread watcher([&] {
    for (;;) {
      const WaitResult result = line_->WaitEvents(*stop);
      if (result.outcome != WaitOutcome::kEvents) {
        if (result.outcome == WaitOutcome::kFailed) failed = result.error == 0 ? -1 : result.error;
        return;
      }
      const Result<ModemLines> lines = line_->ReadModemLines();
      if (!lines.ok()) {
        failed = lines.error;
        return;
      }
      shown = lines.value.dsr ? 1 : 0;
    }
  });
  for (int storm = 0; storm < 12; ++storm) {
    const std::string answer = device_.Ask("storm " + std::to_string(150 + storm) + " " + std::to_string(storm + 1));
    if (answer != "ok 0" && answer != "ok 1") {
      ADD_FAILURE() << answer;
      break;
    }
    const int level = answer.back() - '0';
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (shown != level && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    if (shown != level) {
      ADD_FAILURE() << "storm " << storm << " ended at " << level << "; the watch failed with " << failed;
      break;
    }
    // Storms end at times of their own, some close after a report.
    std::this_thread::sleep_for(std::chrono::milliseconds(storm * 7 % 30));
  }
  SetWithin(*stop);
  watcher.join();
  EXPECT_EQ(failed, 0);
}

TEST_F(EventTest, AStopIsNeverLost) {
  std::mt19937 random(30);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  for (int round = 0; round < 150; ++round) {
    const std::shared_ptr<WaitStop> stop = MakeStop();
    ASSERT_NE(stop, nullptr);
    Waiter waiter(*line_, *stop);
    // Anywhere from before the wait has begun to well into it.
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    SetWithin(*stop);
    EXPECT_TRUE(stop->IsSet());
    const std::optional<WaitResult> result = waiter.Within(kPatience);
    if (!result) FailHard("a stopped wait did not end");
    ASSERT_EQ(result->outcome, WaitOutcome::kStopped) << "round " << round;
  }
  // The line still reports after all those ends.
  const std::shared_ptr<WaitStop> stop = MakeStop();
  device_.SetDsr(true);
  EXPECT_EQ(Wait(*stop).events, event::kDsr);
}

TEST_F(EventTest, AStopSetBeforeTheWaitEndsItAtOnceAndStaysSet) {
  const std::shared_ptr<WaitStop> stop = MakeStop();
  stop->Set();
  device_.SetDsr(true);
  for (int i = 0; i < 2; ++i) {
    const WaitResult result = Wait(*stop);
    EXPECT_EQ(result.outcome, WaitOutcome::kStopped) << "the stop wins over a pending change";
  }
}

TEST_F(EventTest, OnlyTheLinesOwnStopsAndKnownEventsAreTaken) {
  class ForeignStop final : public WaitStop {
   public:
    void Set() override {}
    [[nodiscard]] bool IsSet() const override { return false; }
  };
  ForeignStop foreign;
  const WaitResult refused = line_->WaitEvents(foreign);
  EXPECT_EQ(refused.outcome, WaitOutcome::kFailed);
  EXPECT_EQ(refused.error, kInvalid);

  EXPECT_EQ(line_->SetEventMask(1U << 9).error, kInvalid);
  EXPECT_EQ(line_->SetEventMask(event::kAll).error, 0);
  EXPECT_EQ(line_->SetEventMask(0).error, 0);
  // With nothing to watch the wait only waits for its stop.
  const std::shared_ptr<WaitStop> stop = MakeStop();
  Waiter waiter(*line_, *stop);
  device_.SetDsr(true);
  EXPECT_FALSE(waiter.Within(300ms));
  SetWithin(*stop);
  const std::optional<WaitResult> result = waiter.Within(kPatience);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, WaitOutcome::kStopped);
}

}  // namespace
}  // namespace kalimbor::testing
