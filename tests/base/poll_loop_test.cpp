// The poll loop of a thread without Qt: what is readable, what is due, a
// watch ended from inside a callback, and a wake from another thread.
#include "base/poll_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/wake_fd.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = base::PollLoop::Clock;

TEST(PollLoopTest, CallsWhatIsReadyOnItsThreadAndNothingAfterTheWatchEnds) {
  base::PollLoop loop;
  base::WakeFd ready;
  base::WakeFd idle;
  int readable = 0;
  int never = 0;
  std::unique_ptr<base::EventLoop::Watch> watch = loop.WatchReadable(ready.Fd(), [&] {
    // Emptying the descriptor ends its readiness; left set, it would be reported again on the next
    // pass.
    ready.Consume();
    ++readable;
  });
  const auto quiet = loop.WatchReadable(idle.Fd(), [&] { ++never; });
  std::thread other([&] { ready.Set(); });
  EXPECT_TRUE(loop.RunUntil([&] { return readable == 1; }, Clock::now() + 5s));
  other.join();
  watch.reset();
  // The descriptor is readable once more, so only the ended watch keeps the count at 1.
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

// A callback that ends its own watch, and another's that was also ready.
TEST(PollLoopTest, ACallbackMayEndAnyWatch) {
  base::PollLoop loop;
  base::WakeFd a;
  base::WakeFd b;
  // Both are declared before either callback is made, because the first callback resets the two of
  // them.
  std::unique_ptr<base::EventLoop::Watch> watch_a;
  std::unique_ptr<base::EventLoop::Watch> watch_b;
  int calls = 0;
  watch_a = loop.WatchReadable(a.Fd(), [&] {
    ++calls;
    watch_a.reset();
    watch_b.reset();
  });
  watch_b = loop.WatchReadable(b.Fd(), [&] { ++calls; });
  a.Set();
  b.Set();
  // Both descriptors are set before this one pass. The count stays 1 only if a, watched first, is
  // called first and b is then dropped although it was found ready; b called first would make it
  // 2.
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
