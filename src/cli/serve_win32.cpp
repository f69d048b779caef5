// --serve on Windows: Ctrl+C, Ctrl+Break and the console's close, logoff
// and shutdown through a console control handler, which sets an event the
// loop watches. The handler runs on a thread of its own that Windows
// starts; after a close, logoff or shutdown Windows ends the process once
// the handler returns (or after about five seconds), so the handler waits
// for the stop to be over first. No journal, and no groups.
#include <windows.h>

#include <atomic>

#include "base/error_text.h"
#include "cli/serve_platform.h"

namespace kalimbor::cli::platform {

namespace {

// Less than the five seconds Windows gives a console's handlers.
constexpr DWORD kCloseWaitMs = 4000;

// The handler is a plain function: what it sets lives here, set while a
// StopRequests lives.
std::atomic<HANDLE> stop_asked = nullptr;
std::atomic<HANDLE> stop_over = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  const HANDLE asked = stop_asked.load();
  if (asked == nullptr) return FALSE;  // Windows' own handling: the process ends
  ::SetEvent(asked);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (const HANDLE over = stop_over.load(); over != nullptr) ::WaitForSingleObject(over, kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace

struct StopRequests::State {
  // Manual reset: the loop's wait must not take the signal (native_handle.h).
  base::UniqueHandle asked{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  base::UniqueHandle over{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool handling = false;
  std::string failure;
};

StopRequests::StopRequests() : state_(std::make_unique<State>()) {
  if (!state_->asked.valid() || !state_->over.valid()) {
    state_->failure = "cannot take Ctrl+C: " + base::ErrorText(static_cast<int>(::GetLastError()));
    return;
  }
  stop_asked = state_->asked.get();
  stop_over = state_->over.get();
  state_->handling = ::SetConsoleCtrlHandler(&OnControl, TRUE) != 0;
  if (!state_->handling) {
    stop_asked = nullptr;
    stop_over = nullptr;
    state_->failure = "cannot take Ctrl+C: " + base::ErrorText(static_cast<int>(::GetLastError()));
  }
}

StopRequests::~StopRequests() {
  if (!state_->handling) return;
  ::SetConsoleCtrlHandler(&OnControl, FALSE);
  // A handler under way still finds its events: it waits for `over`, which
  // is set, and returns.
  Over();
  stop_asked = nullptr;
  stop_over = nullptr;
}

bool StopRequests::Valid() const { return state_->handling; }
const std::string& StopRequests::Failure() const { return state_->failure; }
base::NativeHandle StopRequests::Handle() const { return state_->asked.get(); }
void StopRequests::Over() const { ::SetEvent(state_->over.get()); }

bool ToJournal() { return false; }

std::optional<std::uint32_t> GroupId(const std::string& /*name*/) { return std::nullopt; }

}  // namespace kalimbor::cli::platform
