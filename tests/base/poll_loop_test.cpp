// The poll loop of a thread without Qt: what is readable, what is due, a
// watch ended from inside a callback, a callback that runs the loop itself,
// and a wake from another thread. Built for Linux and Windows alike; each
// platform's own cases are in poll_loop_posix_test.cpp and
// poll_loop_win32_test.cpp.
#include "base/poll_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/wake.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = base::PollLoop::Clock;

TEST(PollLoopTest, CallsWhatIsReadyOnItsThreadAndNothingAfterTheWatchEnds) {
  base::PollLoop loop;
  base::Wake ready;
  base::Wake idle;
  int readable = 0;
  int never = 0;
  std::unique_ptr<base::EventLoop::Watch> watch = loop.WatchReadable(ready.Handle(), [&] {
    ready.Consume();
    ++readable;
  });
  const auto quiet = loop.WatchReadable(idle.Handle(), [&] { ++never; });
  std::thread other([&] { ready.Set(); });
  EXPECT_TRUE(loop.RunUntil([&] { return readable == 1; }, Clock::now() + 5s));
  other.join();
  watch.reset();
  ready.Set();
  loop.RunOnce(Clock::now() + 50ms);
  EXPECT_EQ(readable, 1) << "a watch that is gone calls nothing";
  EXPECT_EQ(never, 0);
}

TEST(PollLoopTest, TimersFireOnceInTheirOrderAndAnEndedOneNever) {
  base::PollLoop loop;
  std::vector<int> fired;
  const auto start = Clock::now();
  // The later timer is added first, so the order 1, 2 can only come from the due times, not from
  // the order of the calls to At.
  const auto second = loop.At(start + 40ms, [&] { fired.push_back(2); });
  const auto first = loop.At(start + 10ms, [&] { fired.push_back(1); });
  auto cancelled = loop.At(start + 20ms, [&] { fired.push_back(99); });
  // Its 20 ms lie between the other two, so a cancelled timer that still fired would show as 99
  // between 1 and 2.
  cancelled.reset();
  EXPECT_TRUE(loop.RunUntil([&] { return fired.size() == 2; }, start + 5s));
  loop.RunOnce(Clock::now() + 60ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_GE(Clock::now() - start, 40ms);
}

// A loop that comes late to many timers calls them by their times, not by
// the order they were made in, and none that was ended.
TEST(PollLoopTest, LateTimersComeInTheOrderOfTheirTimes) {
  base::PollLoop loop;
  std::vector<int> fired;
  std::vector<std::unique_ptr<base::EventLoop::Watch>> timers;
  const auto start = Clock::now();
  std::mt19937 random(7);  // NOLINT(cert-msc51-cpp): the same cases each run
  std::vector<int> expected;
  for (int i = 0; i < 500; ++i) {
    const int at = static_cast<int>(random() % 50);
    timers.push_back(loop.At(start + std::chrono::microseconds(at * 100), [&fired, at] { fired.push_back(at); }));
    if (i % 5 == 4) {
      timers.back().reset();
    } else {
      expected.push_back(at);
    }
  }
  std::this_thread::sleep_for(20ms);  // all of them due before the loop looks
  EXPECT_TRUE(loop.RunUntil([&] { return fired.size() == expected.size(); }, Clock::now() + 5s));
  std::stable_sort(expected.begin(), expected.end());
  EXPECT_EQ(fired, expected);
}

// A timer's callback that runs the loop (as --serve does while a network
// port opens): the inner rounds call what is due and ready, and the outer
// one calls nothing of it again.
TEST(PollLoopTest, ACallbackMayRunTheLoopItself) {
  base::PollLoop loop;
  base::Wake fd;
  int read = 0;
  int late = 0;
  const auto watch = loop.WatchReadable(fd.Handle(), [&] {
    fd.Consume();
    ++read;
  });
  const auto start = Clock::now();
  std::unique_ptr<base::EventLoop::Watch> inner_timer;
  const auto second = loop.At(start + 1ms, [&] { ++late; });
  const auto outer = loop.At(start, [&] {
    inner_timer = loop.At(Clock::now() + 20ms, [&] { ++late; });
    EXPECT_TRUE(loop.RunUntil([&] { return late == 2 && read == 1; }, Clock::now() + 5s));
  });
  fd.Set();
  std::this_thread::sleep_for(5ms);  // both timers due, the descriptor ready
  loop.RunOnce(Clock::now() + 100ms);
  loop.RunOnce(Clock::now() + 50ms);
  EXPECT_EQ(late, 2) << "each timer once";
  EXPECT_EQ(read, 1) << "what the inner rounds read is not called again";
}

// Two watches of one handle.
TEST(PollLoopTest, EveryWatchOfAHandleIsCalled) {
  base::PollLoop loop;
  base::Wake fd;
  int first = 0;
  int second = 0;
  auto one = loop.WatchReadable(fd.Handle(), [&] { ++first; });
  const auto two = loop.WatchReadable(fd.Handle(), [&] {
    ++second;
    fd.Consume();
  });
  fd.Set();
  loop.RunOnce(Clock::now() + 1s);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  one.reset();
  fd.Set();
  loop.RunOnce(Clock::now() + 1s);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2) << "the other watch stays";
}

// A callback that ends its own watch, and another's that was also ready.
TEST(PollLoopTest, ACallbackMayEndAnyWatch) {
  base::PollLoop loop;
  base::Wake a;
  base::Wake b;
  std::unique_ptr<base::EventLoop::Watch> watch_a;
  std::unique_ptr<base::EventLoop::Watch> watch_b;
  int calls = 0;
  watch_a = loop.WatchReadable(a.Handle(), [&] {
    ++calls;
    watch_a.reset();
    watch_b.reset();
  });
  watch_b = loop.WatchReadable(b.Handle(), [&] { ++calls; });
  a.Set();
  b.Set();
  loop.RunOnce(Clock::now() + 1s);
  EXPECT_EQ(calls, 1);
}

TEST(PollLoopTest, QuitFromAnotherThreadEndsRun) {
  base::PollLoop loop;
  std::thread other([&] {
    // The pause gives Run time to be waiting already, so that Quit has to wake it.
    std::this_thread::sleep_for(20ms);
    loop.Quit();
  });
  const auto start = Clock::now();
  loop.Run();
  other.join();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(loop.RunOnce(Clock::now())) << "once quit, it stays quit";
}

}  // namespace
}  // namespace kalimbor::testing
