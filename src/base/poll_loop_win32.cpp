// The poll loop's set of handles on Windows. WaitForMultipleObjects takes
// at most 64 handles, and the holder alone may watch a thousand clients, so
// the loop waits on an I/O completion port instead: each watched handle has
// a wait of the system's thread pool, which posts the handle's key to the
// port once it is signalled, and the loop takes what was posted. The thread
// pool groups its waits, 63 to a thread, so a thousand watches cost some
// sixteen of its threads, not a thousand; a wake-up costs what is ready.
//
// A pool's wait fires once, and is set again at the loop's next wait: a
// handle still signalled then fires again, so that a callback that leaves
// what made it ready is called again, as on Linux. This needs handles that
// stay signalled until their owner takes what made them ready: manual-reset
// events (a wake, an overlapped request's event, a socket's network
// events), change notifications, processes. An auto-reset event's signal
// would be taken by the pool's wait itself.
#include <windows.h>

#include <array>
#include <memory>
#include <new>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/native_handle.h"
#include "base/poll_loop.h"

namespace kalimbor::base {

namespace {

// What one wait takes; more that are ready come with the next.
constexpr ULONG kEntriesAtOnce = 128;

// One watched handle and its wait in the thread pool. The pool's thread
// reads `port` and `key` only, both fixed before the wait is first set.
struct Registration {
  HANDLE handle = nullptr;
  HANDLE port = nullptr;
  ULONG_PTR key = 0;
  PTP_WAIT wait = nullptr;
  bool armed = false;  // set in the pool, its firing not yet taken
};

// The pool's thread: hands the handle's key to the loop.
void CALLBACK Signalled(PTP_CALLBACK_INSTANCE /*instance*/, PVOID context, PTP_WAIT /*wait*/,
                        TP_WAIT_RESULT /*result*/) {
  const auto* registration = static_cast<const Registration*>(context);
  ::PostQueuedCompletionStatus(registration->port, 0, registration->key, nullptr);
}

void Close(Registration& registration) {
  // No firing after this: the wait is taken out of the pool, and a
  // callback under way is waited for. A key it has posted already names
  // no registration any more, and is dropped when it comes.
  ::SetThreadpoolWait(registration.wait, nullptr, nullptr);
  ::WaitForThreadpoolWaitCallbacks(registration.wait, TRUE);
  ::CloseThreadpoolWait(registration.wait);
}

}  // namespace

struct PollLoop::Waiter::State {
  UniqueHandle port;
  std::unordered_map<HANDLE, std::unique_ptr<Registration>> by_handle;
  std::unordered_map<ULONG_PTR, Registration*> by_key;
  // Those to set in the pool at the next wait: new ones, and those that
  // fired.
  std::vector<ULONG_PTR> to_arm;
  ULONG_PTR next_key = 1;
};

PollLoop::Waiter::Waiter() : state_(std::make_unique<State>()) {
  state_->port.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!state_->port.valid()) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateIoCompletionPort");
  }
}

PollLoop::Waiter::~Waiter() {
  for (auto& [handle, registration] : state_->by_handle) Close(*registration);
}

void PollLoop::Waiter::Add(NativeHandle handle) {
  if (state_->by_handle.contains(handle)) return;
  auto registration = std::make_unique<Registration>();
  registration->handle = handle;
  registration->port = state_->port.get();
  registration->key = state_->next_key++;
  registration->wait = ::CreateThreadpoolWait(&Signalled, registration.get(), nullptr);
  // Only out of memory: as an allocation that fails.
  if (registration->wait == nullptr) throw std::bad_alloc();
  state_->to_arm.push_back(registration->key);
  state_->by_key.emplace(registration->key, registration.get());
  state_->by_handle.emplace(handle, std::move(registration));
}

void PollLoop::Waiter::Remove(NativeHandle handle) {
  const auto found = state_->by_handle.find(handle);
  if (found == state_->by_handle.end()) return;
  Close(*found->second);
  state_->by_key.erase(found->second->key);
  state_->by_handle.erase(found);
}

void PollLoop::Waiter::Wait(int timeout, std::vector<NativeHandle>& ready) {
  State& state = *state_;
  for (const ULONG_PTR key : state.to_arm) {
    const auto found = state.by_key.find(key);
    if (found == state.by_key.end() || found->second->armed) continue;
    found->second->armed = true;
    ::SetThreadpoolWait(found->second->wait, found->second->handle, nullptr);
  }
  state.to_arm.clear();
  std::array<OVERLAPPED_ENTRY, kEntriesAtOnce> entries{};
  ULONG taken = 0;
  const DWORD limit = timeout < 0 ? INFINITE : static_cast<DWORD>(timeout);
  if (!::GetQueuedCompletionStatusEx(state.port.get(), entries.data(), kEntriesAtOnce, &taken, limit, FALSE)) return;
  for (ULONG i = 0; i < taken; ++i) {
    const auto found = state.by_key.find(entries.at(i).lpCompletionKey);
    if (found == state.by_key.end() || !found->second->armed) continue;  // removed since it fired
    Registration& registration = *found->second;
    registration.armed = false;
    state.to_arm.push_back(registration.key);
    // Signalled still: a callback of this round may have taken it already
    // through a nested round.
    if (Ready(registration.handle)) ready.push_back(registration.handle);
  }
}

bool PollLoop::Waiter::Ready(NativeHandle handle) const { return ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace kalimbor::base
