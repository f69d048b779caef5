// Qt's event loop as the layers below the window see it: a callback that
// ends its own watch, the usual first step of a timer's, runs on to its end
// with what it captured intact (a sanitizer build sees any read of what
// the watch freed). And the window as the model's host around a step: the
// loop served while an open runs on a worker, without the user's input.
#include "window/qt_event_loop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/wake.h"
#include "support/window_fixture.h"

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

class StepHostTest : public WindowFixture {};

// While the work runs on its worker the window's event loop goes on (its
// timers fire, what is posted is carried out), and the work is over once
// the call returns.
TEST_F(StepHostTest, TheLoopIsServedDuringTheWork) {
  // Read on the worker as the loop runs on.
  std::atomic<int> ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  std::atomic<bool> posted = false;
  window->Post([&] { posted = true; });
  int ticks_during = 0;
  bool posted_during = false;
  bool done = false;
  window->ServeEventsDuring([&] {
    std::this_thread::sleep_for(300ms);
    ticks_during = ticks;
    posted_during = posted;
    done = true;
  });
  EXPECT_TRUE(done);
  EXPECT_GT(ticks_during, 3) << "the event loop stood still during the work";
  EXPECT_TRUE(posted_during) << "what was posted waited for the work";
}

}  // namespace
}  // namespace kalimbor::testing
