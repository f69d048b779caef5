// The poll loop on Windows, where one wait takes at most 64 handles: more
// than a thousand watched at once (the holder's clients), each called once
// when signalled; a handle left signalled called again, as on Linux; and a
// watch ended after its handle fired, but before the loop took it, calls
// nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/native_handle.h"
#include "base/poll_loop.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = base::PollLoop::Clock;

base::UniqueHandle ManualEvent() { return base::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TEST(PollLoopWin32Test, MoreThanAThousandHandlesAreEachCalledOnce) {
  constexpr std::size_t kHandles = 1100;  // the holder's 1,024 clients and more
  base::PollLoop loop;
  std::vector<base::UniqueHandle> events;
  std::vector<int> calls(kHandles, 0);
  std::vector<std::unique_ptr<base::EventLoop::Watch>> watches;
  for (std::size_t i = 0; i < kHandles; ++i) {
    events.push_back(ManualEvent());
    ASSERT_TRUE(events.back().valid());
    HANDLE event = events.back().get();
    watches.push_back(loop.WatchReadable(event, [&calls, i, event] {
      ::ResetEvent(event);
      ++calls[i];
    }));
  }
  std::vector<std::size_t> order(kHandles);
  for (std::size_t i = 0; i < kHandles; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(29));  // NOLINT(cert-msc51-cpp): the same each run
  // The last ones first, alone: a wait that looked at only the first 64
  // would never see them.
  for (std::size_t i = kHandles - 10; i < kHandles; ++i) ::SetEvent(events[i].get());
  EXPECT_TRUE(
      loop.RunUntil([&] { return std::all_of(calls.end() - 10, calls.end(), [](int count) { return count == 1; }); },
                    Clock::now() + 10s));
  std::thread setter([&] {
    for (const std::size_t i : order) {
      if (i < kHandles - 10) ::SetEvent(events[i].get());
    }
  });
  EXPECT_TRUE(loop.RunUntil([&] { return std::count(calls.begin(), calls.end(), 1) == kHandles; }, Clock::now() + 20s));
  setter.join();
  loop.RunOnce(Clock::now() + 100ms);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), kHandles) << "each called once, none again";
}

TEST(PollLoopWin32Test, AHandleLeftSignalledIsCalledAgain) {
  base::PollLoop loop;
  const base::UniqueHandle event = ManualEvent();
  int calls = 0;
  const auto watch = loop.WatchReadable(event.get(), [&] {
    if (++calls == 3) ::ResetEvent(event.get());
  });
  ::SetEvent(event.get());
  EXPECT_TRUE(loop.RunUntil([&] { return calls >= 3; }, Clock::now() + 5s));
  loop.RunOnce(Clock::now() + 100ms);
  EXPECT_EQ(calls, 3) << "taken at the third call: no more after it";
}

TEST(PollLoopWin32Test, AWatchEndedAfterItsHandleFiredCallsNothing) {
  base::PollLoop loop;
  const base::UniqueHandle event = ManualEvent();
  int first = 0;
  auto watch = loop.WatchReadable(event.get(), [&] { ++first; });
  // Armed at the loop's first wait, then fired while the loop is away.
  loop.RunOnce(Clock::now());
  ::SetEvent(event.get());
  std::this_thread::sleep_for(100ms);
  watch.reset();
  loop.RunOnce(Clock::now() + 100ms);
  EXPECT_EQ(first, 0);

  // The same handle watched again is called again.
  int second = 0;
  const auto again = loop.WatchReadable(event.get(), [&] {
    ::ResetEvent(event.get());
    ++second;
  });
  EXPECT_TRUE(loop.RunUntil([&] { return second == 1; }, Clock::now() + 5s));
  EXPECT_EQ(first, 0);
}

}  // namespace
}  // namespace kalimbor::testing
