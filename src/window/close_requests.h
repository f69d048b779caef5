// The window system's requests to close a window that a modal box blocks.
// Qt drops them, so a close asked for while a send runs, and then shows its
// failure box, would be lost; this watch sees them first. On X11 that is
// the window manager's WM_DELETE_WINDOW message; other platforms report
// nothing here. User-interface thread.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace kalimbor::window {

class CloseRequestWatch final : public QAbstractNativeEventFilter {
 public:
  // Calls `requested` for each request to close the top-level `window`,
  // whichever native window it has at the time.
  CloseRequestWatch(QWidget* window, std::function<void()> requested);
  CloseRequestWatch(const CloseRequestWatch&) = delete;
  CloseRequestWatch& operator=(const CloseRequestWatch&) = delete;
  ~CloseRequestWatch() override;

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  QPointer<QWidget> window_;
  std::function<void()> requested_;
  std::uint32_t protocols_ = 0;      // the atoms WM_PROTOCOLS and WM_DELETE_WINDOW,
  std::uint32_t delete_window_ = 0;  // 0 where there is no X11
};

}  // namespace kalimbor::window
