// A check that an object is used on the one thread its contract names.
// Debug builds (the sanitizer runs among them) end the program with a
// message naming the call; other builds check nothing and cost nothing.
#pragma once

#include <atomic>
#include <thread>

namespace kalimbor::base {

// Set by the build: 1 in debug builds.
inline constexpr bool kThreadChecks = KALIMBOR_THREAD_CHECKS != 0;

class ThreadCheck {
 public:
  // Bound to the thread that checks first.
  ThreadCheck() = default;

  // Any thread. Aborts in debug builds when called on another thread than
  // the one bound; binds the calling thread if none is bound yet.
  void Check(const char* where) const {
    if constexpr (kThreadChecks) CheckNow(where);
  }
  // Any thread. The next Check binds whichever thread calls it.
  void Detach() {
    if constexpr (kThreadChecks) owner_.store(std::thread::id(), std::memory_order_relaxed);
  }

 private:
  void CheckNow(const char* where) const;

  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace kalimbor::base
