#include "window/qt_event_loop.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kalimbor::window {

namespace {

class NotifierWatch final : public base::EventLoop::Watch {
 public:
  NotifierWatch(int fd, std::function<void()> ready) : ready_(std::move(ready)), notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { ready_(); });
  }

 private:
  std::function<void()> ready_;
  QSocketNotifier notifier_;
};

class TimerWatch final : public base::EventLoop::Watch {
 public:
  TimerWatch(base::EventLoop::Clock::time_point when, std::function<void()> due) : due_(std::move(due)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - base::EventLoop::Clock::now());
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { due_(); });
    timer_.start(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 24 * 3'600'000)));
  }

 private:
  std::function<void()> due_;
  QTimer timer_;
};

}  // namespace

std::unique_ptr<base::EventLoop::Watch> QtEventLoop::At(Clock::time_point when, std::function<void()> due) {
  return std::make_unique<TimerWatch>(when, std::move(due));
}

std::unique_ptr<base::EventLoop::Watch> QtEventLoop::WatchReadable(int fd, std::function<void()> ready) {
  return std::make_unique<NotifierWatch>(fd, std::move(ready));
}

QtEventLoop& UiLoop() {
  static QtEventLoop loop;
  return loop;
}

}  // namespace kalimbor::window
