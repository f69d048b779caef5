#include "window/qt_event_loop.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace kalimbor::window {

namespace {

class NotifierWatch final : public base::EventLoop::Watch {
 public:
  NotifierWatch(base::NativeHandle handle, std::function<void()> ready) : notifier_(handle, QSocketNotifier::Read) {
    // The callback may destroy its own watch: the slot's copy keeps it
    // alive until it returns.
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_,
                     [ready = std::make_shared<const std::function<void()>>(std::move(ready))] {
                       const auto keep = ready;  // NOLINT(performance-unnecessary-copy-initialization): kept alive
                       (*keep)();
                     });
  }

 private:
  QSocketNotifier notifier_;
};

class TimerWatch final : public base::EventLoop::Watch {
 public:
  TimerWatch(base::EventLoop::Clock::time_point when, std::function<void()> due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - base::EventLoop::Clock::now());
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    // As above: a callback that ends its own watch (the usual first step
    // of one) runs on to its end.
    QObject::connect(&timer_, &QTimer::timeout, &timer_,
                     [due = std::make_shared<const std::function<void()>>(std::move(due))] {
                       const auto keep = due;  // NOLINT(performance-unnecessary-copy-initialization): kept alive
                       (*keep)();
                     });
    timer_.start(static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::chrono::milliseconds::rep{24} * 3'600'000)));
  }

 private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<base::EventLoop::Watch> QtEventLoop::At(Clock::time_point when, std::function<void()> due) {
  return std::make_unique<TimerWatch>(when, std::move(due));
}

std::unique_ptr<base::EventLoop::Watch> QtEventLoop::WatchReadable(base::NativeHandle handle,
                                                                   std::function<void()> ready) {
  return std::make_unique<NotifierWatch>(handle, std::move(ready));
}

QtEventLoop& UiLoop() {
  static QtEventLoop loop;
  return loop;
}

}  // namespace kalimbor::window
