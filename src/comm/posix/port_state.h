// The state the POSIX backend keeps for one open handle. Internal to the
// backend; PosixComm's lock guards it.
#pragma once

#include <linux/serial.h>

#include <chrono>
#include <memory>

#include "base/unique_fd.h"
#include "comm/comm.h"
#include "comm/posix/line_watch.h"
#include "comm/posix/posix_comm.h"

namespace kalimbor::comm::posix {

struct PosixComm::PortState {
  std::shared_ptr<const base::UniqueFd> fd;
  std::shared_ptr<LineWatch> watch = std::make_shared<LineWatch>();
  CommTimeouts timeouts;
  char eof_char = 0;
  char event_char = 0;  // what the event wait reports as kEvRxFlag
  std::chrono::nanoseconds byte_time{};
  serial_icounter_struct counters{};  // line error counts at the last ClearCommError
};

}  // namespace kalimbor::comm::posix
