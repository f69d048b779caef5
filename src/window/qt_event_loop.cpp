#include "window/qt_event_loop.h"

#include <QSocketNotifier>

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

}  // namespace

std::unique_ptr<base::EventLoop::Watch> QtEventLoop::WatchReadable(int fd, std::function<void()> ready) {
  return std::make_unique<NotifierWatch>(fd, std::move(ready));
}

QtEventLoop& UiLoop() {
  static QtEventLoop loop;
  return loop;
}

}  // namespace kalimbor::window
