// The window's event loop on Win32: the thread's message loop, serving the
// program's base::EventLoop too. A watched handle has a wait of the
// system's thread pool that posts a message to the loop's message-only
// window once the handle is signalled; a time that comes is a WM_TIMER of
// that window. Both are messages, so they are served by every message loop
// of the thread: this one's, a message box's, a menu's, a window being
// moved, and the step's loop that serves all but the user's input.
//
// Neither starves the other: a posted message comes before the user's
// input, so a handle is served however busy the user is; a handle that its
// callback left signalled is waited on again only at a timer's message,
// which comes after input and painting, so that a handle that stays
// signalled cannot hold the window up.
//
// User-interface thread throughout, but for the pool's waits inside.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/event_loop.h"
#include "base/thread_check.h"

namespace kalimbor::win32window {

class MessageLoop final : public base::EventLoop {
 public:
  // Throws std::system_error when the loop's window cannot be made.
  MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;
  ~MessageLoop() override;

  // base::EventLoop
  std::unique_ptr<Watch> WatchReadable(base::NativeHandle handle, std::function<void()> ready) override;
  std::unique_ptr<Watch> At(Clock::time_point when, std::function<void()> due) override;

  // Runs `later` once the message being handled is over, in the order
  // posted.
  void Post(std::function<void()> later);

  // Runs the thread's messages until Quit(); keyboard messages for
  // `dialog` and its controls go through IsDialogMessageW first (Tab,
  // Enter). Returns Quit()'s code.
  int Run(HWND dialog);
  void Quit(int code = 0);

  // Serves the thread's messages but the user's input (keys, the mouse)
  // until `done` is signalled: the window paints, timers and handles are
  // served, a posted close is heard. A quit that comes meanwhile is kept
  // for Run().
  void ServeWithoutInput(HANDLE done);

  // Where a failure that escapes a callback goes (it would otherwise cross
  // the system's dispatch); without one it is dropped.
  void SetFailureHandler(std::function<void(std::exception_ptr)> failed) { failed_ = std::move(failed); }
  // Tells the failure handler of `failure`, caught where a window's
  // procedure would have let it through. Never throws.
  void Report(std::exception_ptr failure) noexcept;

  // The loop's message-only window.
  [[nodiscard]] HWND Window() const { return window_; }

 private:
  struct Registration;
  struct Timer {
    Clock::time_point when;
    std::shared_ptr<const std::function<void()>> due;
  };
  class HandleWatch;
  class TimerWatch;

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static void CALLBACK PoolSignalled(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WAIT wait,
                                     TP_WAIT_RESULT result);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Guarded(const std::function<void()>& call);
  void HandleSignalled(std::uint64_t id);
  void Arm(Registration& registration);
  void ArmLater(std::uint64_t id);
  void Forget(std::uint64_t id);
  void ForgetTimer(std::uint64_t id);
  void CallDue();
  void ScheduleTimer();
  void RunPosted();

  base::ThreadCheck thread_;
  HWND window_ = nullptr;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Registration>> handles_;
  std::vector<std::uint64_t> to_arm_;
  std::map<std::uint64_t, Timer> timers_;
  std::optional<Clock::time_point> timer_set_for_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> quit_;
  std::function<void(std::exception_ptr)> failed_;
};

}  // namespace kalimbor::win32window
