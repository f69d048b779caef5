#include "base/thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace kalimbor::base {

void ThreadCheck::CheckNow(const char* where) const {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id expected{};
  if (owner_.compare_exchange_strong(expected, self, std::memory_order_relaxed) || expected == self) return;
  std::fprintf(stderr, "kalimbor: %s called on the wrong thread\n", where);
  std::abort();
}

}  // namespace kalimbor::base
