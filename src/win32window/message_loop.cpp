#include "win32window/message_loop.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace kalimbor::win32window {

namespace {

constexpr wchar_t kClass[] = L"KalimborMessageLoop";
constexpr UINT kSignalled = WM_APP + 1;  // wparam: the watch's id
constexpr UINT kPosted = WM_APP + 2;
constexpr UINT_PTR kDueTimer = 1;
constexpr UINT_PTR kArmTimer = 2;
constexpr UINT_PTR kPostedTimer = 3;
// The longest a timer of the system is set for at once; a later time comes
// back round.
constexpr std::chrono::milliseconds kLongestTimer{3'600'000};

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

bool Signalled(HANDLE handle) { return ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace

// One watched handle and its wait in the thread pool. The pool's thread
// reads `window` and `id` only, both fixed before the wait is first set.
struct MessageLoop::Registration {
  HANDLE handle = nullptr;
  HWND window = nullptr;
  std::uint64_t id = 0;
  PTP_WAIT wait = nullptr;
  bool armed = false;  // set in the pool, its message not yet taken
  std::shared_ptr<const std::function<void()>> ready;
};

class MessageLoop::HandleWatch final : public Watch {
 public:
  HandleWatch(MessageLoop& loop, std::uint64_t id) : loop_(loop), id_(id) {}
  HandleWatch(const HandleWatch&) = delete;
  HandleWatch& operator=(const HandleWatch&) = delete;
  ~HandleWatch() override { loop_.Forget(id_); }

 private:
  MessageLoop& loop_;
  std::uint64_t id_;
};

class MessageLoop::TimerWatch final : public Watch {
 public:
  TimerWatch(MessageLoop& loop, std::uint64_t id) : loop_(loop), id_(id) {}
  TimerWatch(const TimerWatch&) = delete;
  TimerWatch& operator=(const TimerWatch&) = delete;
  ~TimerWatch() override { loop_.ForgetTimer(id_); }

 private:
  MessageLoop& loop_;
  std::uint64_t id_;
};

// The pool's thread: tells the loop's window. A message for a watch that
// has gone since names no registration, and is dropped.
void CALLBACK MessageLoop::PoolSignalled(PTP_CALLBACK_INSTANCE /*instance*/, PVOID context, PTP_WAIT /*wait*/,
                                         TP_WAIT_RESULT /*result*/) {
  const auto* registration = static_cast<const Registration*>(context);
  ::PostMessageW(registration->window, kSignalled, static_cast<WPARAM>(registration->id), 0);
}

MessageLoop::MessageLoop() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &Procedure;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = kClass;
  if (::RegisterClassExW(&type) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) Fail("RegisterClassExW");
  window_ = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
  if (window_ == nullptr) Fail("CreateWindowExW");
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageLoop::~MessageLoop() {
  while (!handles_.empty()) Forget(handles_.begin()->first);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

std::unique_ptr<base::EventLoop::Watch> MessageLoop::WatchReadable(base::NativeHandle handle,
                                                                   std::function<void()> ready) {
  thread_.Check("MessageLoop::WatchReadable");
  auto registration = std::make_unique<Registration>();
  registration->handle = handle;
  registration->window = window_;
  registration->id = next_id_++;
  registration->ready = std::make_shared<const std::function<void()>>(std::move(ready));
  registration->wait = ::CreateThreadpoolWait(&PoolSignalled, registration.get(), nullptr);
  // Only out of memory: as an allocation that fails.
  if (registration->wait == nullptr) throw std::bad_alloc();
  const std::uint64_t id = registration->id;
  Arm(*registration);
  handles_.emplace(id, std::move(registration));
  return std::make_unique<HandleWatch>(*this, id);
}

void MessageLoop::Arm(Registration& registration) {
  if (registration.armed) return;
  registration.armed = true;
  ::SetThreadpoolWait(registration.wait, registration.handle, nullptr);
}

void MessageLoop::Forget(std::uint64_t id) {
  thread_.Check("MessageLoop::Forget");
  const auto found = handles_.find(id);
  if (found == handles_.end()) return;
  Registration& registration = *found->second;
  // No message after this: the wait is taken out of the pool, and a
  // callback under way is waited for.
  ::SetThreadpoolWait(registration.wait, nullptr, nullptr);
  ::WaitForThreadpoolWaitCallbacks(registration.wait, TRUE);
  ::CloseThreadpoolWait(registration.wait);
  handles_.erase(found);
}

void MessageLoop::HandleSignalled(std::uint64_t id) {
  const auto found = handles_.find(id);
  if (found == handles_.end() || !found->second->armed) return;  // gone, or told twice
  Registration& registration = *found->second;
  registration.armed = false;
  if (Signalled(registration.handle)) {
    const auto ready = registration.ready;  // the callback may end its own watch
    Guarded(*ready);
  }
  const auto still = handles_.find(id);
  if (still == handles_.end()) return;
  if (Signalled(still->second->handle)) {
    // Left signalled: called again, but after the user's input and the
    // window's painting.
    ArmLater(id);
  } else {
    Arm(*still->second);
  }
}

void MessageLoop::ArmLater(std::uint64_t id) {
  to_arm_.push_back(id);
  ::SetTimer(window_, kArmTimer, USER_TIMER_MINIMUM, nullptr);
}

std::unique_ptr<base::EventLoop::Watch> MessageLoop::At(Clock::time_point when, std::function<void()> due) {
  thread_.Check("MessageLoop::At");
  const std::uint64_t id = next_id_++;
  timers_.emplace(id, Timer{when, std::make_shared<const std::function<void()>>(std::move(due))});
  ScheduleTimer();
  return std::make_unique<TimerWatch>(*this, id);
}

void MessageLoop::ForgetTimer(std::uint64_t id) {
  thread_.Check("MessageLoop::ForgetTimer");
  if (timers_.erase(id) > 0) ScheduleTimer();
}

void MessageLoop::ScheduleTimer() {
  std::optional<Clock::time_point> earliest;
  for (const auto& [id, timer] : timers_) {
    if (!earliest || timer.when < *earliest) earliest = timer.when;
  }
  if (earliest == timer_set_for_) return;
  timer_set_for_ = earliest;
  if (!earliest) {
    ::KillTimer(window_, kDueTimer);
    return;
  }
  const auto left = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now()),
                               std::chrono::milliseconds(USER_TIMER_MINIMUM), kLongestTimer);
  ::SetTimer(window_, kDueTimer, static_cast<UINT>(left.count()), nullptr);
}

void MessageLoop::CallDue() {
  timer_set_for_.reset();
  ::KillTimer(window_, kDueTimer);
  const Clock::time_point now = Clock::now();
  // Those due now, in the order of their times, then of their making; a
  // timer made by one of them waits for the next round.
  std::vector<std::pair<Clock::time_point, std::uint64_t>> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.when <= now) due.emplace_back(timer.when, id);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [when, id] : due) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) continue;  // ended by one before it
    const auto callback = found->second.due;
    timers_.erase(found);
    Guarded(*callback);
  }
  ScheduleTimer();
}

void MessageLoop::Post(std::function<void()> later) {
  thread_.Check("MessageLoop::Post");
  posted_.push_back(std::move(later));
  // A full message queue: the posted calls run at a timer instead.
  if (!::PostMessageW(window_, kPosted, 0, 0)) ::SetTimer(window_, kPostedTimer, USER_TIMER_MINIMUM, nullptr);
}

void MessageLoop::RunPosted() {
  if (posted_.empty()) return;
  std::function<void()> later = std::move(posted_.front());
  posted_.pop_front();
  Guarded(later);
}

void MessageLoop::Guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    // Never across the system's dispatch of the message.
    Report(std::current_exception());
  }
}

void MessageLoop::Report(std::exception_ptr failure) noexcept {
  if (!failed_) return;
  try {
    failed_(std::move(failure));
  } catch (...) {
    // Nothing more can be shown (out of memory): the program goes on.
  }
}

LRESULT CALLBACK MessageLoop::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* loop = reinterpret_cast<MessageLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (loop == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return loop->Handle(message, wparam, lparam);
}

LRESULT MessageLoop::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kSignalled:
      HandleSignalled(static_cast<std::uint64_t>(wparam));
      return 0;
    case kPosted:
      RunPosted();
      return 0;
    case WM_TIMER:
      if (wparam == kDueTimer) {
        CallDue();
      } else if (wparam == kArmTimer) {
        ::KillTimer(window_, kArmTimer);
        for (const std::uint64_t id : std::exchange(to_arm_, {})) {
          if (const auto found = handles_.find(id); found != handles_.end()) Arm(*found->second);
        }
      } else if (wparam == kPostedTimer) {
        ::KillTimer(window_, kPostedTimer);
        while (!posted_.empty()) RunPosted();
      }
      return 0;
    default:
      return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

int MessageLoop::Run(HWND dialog) {
  thread_.Check("MessageLoop::Run");
  if (quit_) return *std::exchange(quit_, std::nullopt);
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got < 0) return 1;  // no message queue left: nothing more can come
    if (dialog != nullptr && ::IsWindow(dialog) && ::IsDialogMessageW(dialog, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void MessageLoop::Quit(int code) { ::PostQuitMessage(code); }

void MessageLoop::ServeWithoutInput(HANDLE done) {
  thread_.Check("MessageLoop::ServeWithoutInput");
  constexpr UINT kServed = PM_QS_POSTMESSAGE | PM_QS_PAINT | PM_QS_SENDMESSAGE;
  MSG message{};
  while (!Signalled(done)) {
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | kServed)) {
      if (message.message == WM_QUIT) {
        quit_ = static_cast<int>(message.wParam);
        continue;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_POSTMESSAGE | QS_PAINT | QS_SENDMESSAGE | QS_TIMER, 0);
  }
  // A quit taken meanwhile goes back to the queue for Run().
  if (quit_) ::PostQuitMessage(*std::exchange(quit_, std::nullopt));
}

}  // namespace kalimbor::win32window
