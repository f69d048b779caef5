// One open port of the Win32 backend. Internal to the backend: SerialComm
// makes it once the port is open and set up. Any thread, as the Line
// contract says; one write and one event wait at a time, which may run at
// the same time.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/native_handle.h"
#include "comm/comm.h"
#include "comm/win32/request.h"
#include "comm/win32/wait_stop.h"

namespace kalimbor::comm::win32 {

class SerialLine final : public Line {
 public:
  // `port`: opened overlapped. `byte_time`: one character's time as the
  // driver is set now.
  SerialLine(base::UniqueHandle port, std::chrono::nanoseconds byte_time);
  // Closes the port, which ends every request still on it.
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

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
  // WaitCommEvent, and a look at the modem lines once it has begun and
  // again 20 ms after each change reported.
  WaitResult WaitEvents(WaitStop& stop) override;

 private:
  // The request in `slot`, made when there is none. Fails with
  // GetLastError() when no event can be made.
  Result<Request*> Ready(std::unique_ptr<Request>& slot);
  // Ends a request that is still in the driver's hands, trying `purge`
  // (PurgeComm's flags, 0: none) where cancelling does not end it. False
  // when it would not end: the request then moves to stuck_ and `slot` is
  // left empty.
  bool EndRequest(std::unique_ptr<Request>& slot, DWORD purge);
  // Ends the pending WaitCommEvent in `slot`, as EndRequest.
  bool EndWait(std::unique_ptr<Request>& slot);
  // What is left of a write that taken `taken` bytes and fails with
  // `error`: what the driver still holds of them is discarded.
  Result<std::size_t> Abandon(std::size_t taken, ErrorCode error);
  // The driver's output queue in bytes (the line's error flags are kept
  // for TakeErrors).
  Result<std::size_t> HeldByDriver();
  Result<ModemLines> ReadLines();
  // The events to report for `now` and `reported` (WaitCommEvent's), as
  // `mask` lets them through; when there are any, `now` is what was last
  // seen, and the next wait looks again soon.
  Events Report(const ModemLines& now, Events reported, Events mask);
  WaitResult WaitWith(Win32WaitStop& stop);

  base::UniqueHandle port_;

  std::mutex write_mu_;  // one write at a time
  std::unique_ptr<Request> write_request_;

  // The waiter's alone.
  std::unique_ptr<Request> wait_request_;

  std::mutex mu_;  // guards what follows
  std::chrono::nanoseconds byte_time_;
  Events mask_ = 0;
  // The lines as last seen: as the wait last reported them, or as
  // ReadModemLines last read them, which is what the lamps show.
  ModemLines seen_;
  // The wait looks at the line once more soon after it reported a change.
  bool recheck_ = false;
  DWORD kept_errors_ = 0;  // read by ClearCommError outside TakeErrors
  // Requests that did not end when asked to: the driver may still write
  // into them, so they are freed only once they have ended.
  std::vector<std::unique_ptr<Request>> stuck_;
};

}  // namespace kalimbor::comm::win32
