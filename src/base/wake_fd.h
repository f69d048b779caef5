// A flag that wakes an event loop from any thread: an eventfd that stays
// readable from Set() until Consume().
#pragma once

#include "base/unique_fd.h"

namespace kalimbor::base {

class WakeFd {
 public:
  // Throws std::system_error when the system has no eventfd left. Any
  // thread.
  WakeFd();

  // Any thread.
  void Set() const;
  // The waiting side's thread.
  void Consume() const;
  // A descriptor to watch for reading. Any thread.
  [[nodiscard]] int Fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace kalimbor::base
