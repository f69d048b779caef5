// One open tty of the tty backend. Internal to the backend: TtyComm makes
// it once the device is open, locked and checked. Any thread, as the Line
// contract says; the lock guards what the calls share.
#pragma once

#include <linux/serial.h>

#include <chrono>
#include <mutex>

#include "base/unique_fd.h"
#include "comm/comm.h"
#include "comm/posix/line_watch.h"

namespace kalimbor::comm::posix {

class TtyLine final : public Line {
 public:
  // `counters`: the error counters as the open read them, the baseline of
  // the first TakeErrors.
  TtyLine(base::UniqueFd fd, std::chrono::nanoseconds byte_time, const serial_icounter_struct& counters);
  // Clears the tty's exclusive mode; the descriptor's close releases the
  // lock.
  ~TtyLine() override;
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  Status Configure(const LineSettings& settings) override;
  Status SetRts(bool on) override;
  Status SetDtr(bool on) override;
  Status Purge(Queues queues) override;
  Status EndTransfers() override;
  Result<std::size_t> Write(std::span<const std::byte> bytes, Deadline deadline) override;
  Result<ModemLines> ReadModemLines() override;
  Result<LineErrors> TakeErrors() override;
  Status SetEventMask(Events mask) override;
  Result<std::shared_ptr<WaitStop>> MakeWaitStop() override;
  // Modem lines: TIOCMIWAIT where the driver notifies, TIOCMGET every 20 ms
  // where it only reports levels, nothing but the stop where it has none.
  WaitResult WaitEvents(WaitStop& stop) override;

 private:
  const base::UniqueFd fd_;
  LineWatch watch_;
  std::mutex mu_;
  std::chrono::nanoseconds byte_time_;
  serial_icounter_struct counters_{};  // line error counts at the last TakeErrors
};

}  // namespace kalimbor::comm::posix
