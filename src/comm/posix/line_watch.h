// Watching the modem input lines of one open tty for the event wait:
// TIOCMIWAIT where the driver notifies, the levels every 20 ms where it only
// reports them, nothing but the stop where the device has no modem lines.
// Any thread; one waiter at a time.
#pragma once

#include <linux/serial.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "comm/comm.h"
#include "comm/posix/wait_stop.h"

namespace kalimbor::comm::posix {

// The levels, and the transition counters where the driver keeps them.
struct LineSample {
  serial_icounter_struct counts{};
  bool have_counts = false;
  int lines = 0;
};

// The events between two samples, as far as `mask` lets them through.
// Counters see a change that went back again; without them only a
// differing level counts.
Events LineEvents(const LineSample& before, const LineSample& now, Events mask);

class LineWatch {
 public:
  // Reports `mask` from now on; what happened before is no event. Fails with
  // the errno of a failed reading of the lines of `fd`.
  Status SetMask(int fd, Events mask);

  // The stop for the waits of this watch, replacing any earlier one.
  Result<std::shared_ptr<WaitStop>> CreateStop();

  // The event wait on `fd`. `stop` must be the one CreateStop made.
  WaitResult Wait(int fd, WaitStop& stop);

 private:
  // How a device lets us watch its modem lines. Found out by the first wait.
  enum class Mode { kUnknown, kNotify, kPoll, kNoLines };

  void SetMode(Mode mode);

  std::mutex mu_;
  Events mask_ = 0;
  LineSample base_;  // the lines as the wait last reported them
  Mode mode_ = Mode::kUnknown;
  // The wait looks at the line once more soon after it reported a change.
  bool recheck_ = false;
  std::shared_ptr<PosixWaitStop> stop_;
};

}  // namespace kalimbor::comm::posix
