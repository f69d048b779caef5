// Qt's event loop as the layers below the window see it: a callback that
// ends its own watch, the usual first step of a timer's, runs on to its end
// with what it captured intact (a sanitizer build sees any read of what
// the watch freed).
#include "window/qt_event_loop.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <memory>
#include <string>

#include "base/wake.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;

TEST(QtEventLoopTest, ACallbackMayEndItsOwnWatchAndRunOn) {
  window::QtEventLoop& loop = window::UiLoop();
  std::unique_ptr<base::EventLoop::Watch> timer;
  std::unique_ptr<base::EventLoop::Watch> readable;
  std::string after_timer;
  std::string after_readable;
  const std::string captured(64, 'k');  // on the heap, where a freed copy would be read
  timer = loop.At(base::EventLoop::Clock::now() + 5ms, [&timer, &after_timer, captured] {
    timer.reset();
    after_timer = captured;
  });
  base::Wake wake;
  readable = loop.WatchReadable(wake.Handle(), [&readable, &after_readable, &wake, captured] {
    wake.Consume();
    readable.reset();
    after_readable = captured;
  });
  wake.Set();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !after_timer.empty() && !after_readable.empty(); }, 5000));
  EXPECT_EQ(after_timer, captured);
  EXPECT_EQ(after_readable, captured);
}

}  // namespace
}  // namespace kalimbor::testing
