// A check that an object is used on the one thread its contract names: the
// thread that made it. Debug builds (the sanitizer runs among them) end the
// program with a message naming the call; other builds check nothing.
#pragma once

#include <atomic>
#include <thread>

namespace kalimbor::base {

// Set by the build: 1 in debug builds.
inline constexpr bool kThreadChecks = KALIMBOR_THREAD_CHECKS != 0;

class ThreadCheck {
 public:
  // Bound to the calling thread. A copy, or an object assigned to, is bound
  // to the thread that makes it: the object it guards moves with it.
  ThreadCheck() { Bind(); }
  ThreadCheck(const ThreadCheck& /*other*/) { Bind(); }
  ThreadCheck(ThreadCheck&& /*other*/) noexcept { Bind(); }
  ThreadCheck& operator=(const ThreadCheck& /*other*/) {
    Bind();
    return *this;
  }
  ThreadCheck& operator=(ThreadCheck&& /*other*/) noexcept {
    Bind();
    return *this;
  }
  ~ThreadCheck() = default;

  // Any thread. Aborts in debug builds when called on another thread than
  // the one bound.
  void Check(const char* where) const {
    if constexpr (kThreadChecks) CheckNow(where);
  }

 private:
  void Bind() {
    if constexpr (kThreadChecks) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void CheckNow(const char* where) const;

  std::atomic<std::thread::id> owner_{};
};

}  // namespace kalimbor::base
