// The window's message loop as the program's event loop: timers, watched
// handles, posted calls, the step's loop without the user's input, and
// failures kept from crossing the system's dispatch. Under Wine without a
// display: the loop's window is message-only.
#include "win32window/message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kalimbor::win32window {
namespace {

using std::chrono::milliseconds;
using Clock = base::EventLoop::Clock;

struct Event {
  Event() : handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { ::CloseHandle(handle); }
  HANDLE handle;
};

// Ends a run that went wrong rather than hanging the test.
std::unique_ptr<base::EventLoop::Watch> Bound(MessageLoop& loop) {
  return loop.At(Clock::now() + std::chrono::seconds(10), [&loop] {
    ADD_FAILURE() << "the loop ran too long";
    loop.Quit(99);
  });
}

TEST(MessageLoopTest, TimersInTheirTimesOrderPostedCallsInTheirsAndQuitsCode) {
  MessageLoop loop;
  const auto bound = Bound(loop);
  std::vector<std::string> order;
  const Clock::time_point now = Clock::now();
  const auto late = loop.At(now + milliseconds(60), [&] {
    order.push_back("late");
    loop.Quit(7);
  });
  const auto early = loop.At(now + milliseconds(20), [&] { order.push_back("early"); });
  auto ended = loop.At(now + milliseconds(10), [&] { order.push_back("ended"); });
  loop.Post([&] { order.push_back("posted 1"); });
  loop.Post([&] { order.push_back("posted 2"); });
  ended.reset();  // ended before it came: never called
  EXPECT_EQ(loop.Run(nullptr), 7);
  EXPECT_EQ(order, (std::vector<std::string>{"posted 1", "posted 2", "early", "late"}));
}

TEST(MessageLoopTest, AHandleIsServedWhenSignalledAndNotAfterItsWatchEnds) {
  MessageLoop loop;
  const auto bound = Bound(loop);
  Event event;
  int calls = 0;
  std::unique_ptr<base::EventLoop::Watch> watch;
  std::unique_ptr<base::EventLoop::Watch> quit;
  watch = loop.WatchReadable(event.handle, [&] {
    ++calls;
    watch.reset();  // its own watch, ended inside its call
    quit = loop.At(Clock::now() + milliseconds(50), [&loop] { loop.Quit(0); });
  });
  std::thread signaller([&] {
    std::this_thread::sleep_for(milliseconds(20));
    ::SetEvent(event.handle);
  });
  EXPECT_EQ(loop.Run(nullptr), 0);
  signaller.join();
  EXPECT_EQ(calls, 1);  // still signalled, but its watch is gone
}

TEST(MessageLoopTest, AHandleLeftSignalledDoesNotStarveTimers) {
  MessageLoop loop;
  const auto bound = Bound(loop);
  Event event;
  ::SetEvent(event.handle);
  int calls = 0;
  const auto watch = loop.WatchReadable(event.handle, [&] { ++calls; });
  const auto stop = loop.At(Clock::now() + milliseconds(100), [&] { loop.Quit(0); });
  EXPECT_EQ(loop.Run(nullptr), 0);
  EXPECT_GE(calls, 2);  // called again and again, and the timer still came
}

TEST(MessageLoopTest, ServesTimersButNoQuitUntilTheStepIsDone) {
  MessageLoop loop;
  const auto bound = Bound(loop);
  Event done;
  int ticks = 0;
  const auto tick = loop.At(Clock::now() + milliseconds(10), [&] {
    ++ticks;
    loop.Quit(5);  // kept for Run, not taken by the step's loop
  });
  std::thread worker([&] {
    std::this_thread::sleep_for(milliseconds(100));
    ::SetEvent(done.handle);
  });
  loop.ServeWithoutInput(done.handle);
  worker.join();
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(loop.Run(nullptr), 5);
}

TEST(MessageLoopTest, AFailureInACallbackGoesToTheHandlerAndTheLoopGoesOn) {
  MessageLoop loop;
  const auto bound = Bound(loop);
  std::string told;
  loop.SetFailureHandler([&](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      told = e.what();
    }
  });
  loop.Post([] { throw std::runtime_error("broken"); });
  loop.Post([&] { loop.Quit(3); });
  EXPECT_EQ(loop.Run(nullptr), 3);
  EXPECT_EQ(told, "broken");
}

}  // namespace
}  // namespace kalimbor::win32window
