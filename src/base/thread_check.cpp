/*
 * Compares the caller with the bound thread and, on a mismatch, names the call on stderr and
 * aborts.
 */
#include "base/thread_check.h"

#include <cstdio>
#include <cstdlib>

namespace kalimbor::base {

void ThreadCheck::CheckNow(const char* where) const {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
  std::fprintf(stderr, "kalimbor: %s called on the wrong thread\n", where);
  std::abort();
}

}  // namespace kalimbor::base
