// The event thread of an open port. It waits for the port's line events and
// hands each set of them to the user-interface thread, then waits until that
// delivery has been carried out there before it waits again: one delivery at
// a time. As it ends on a stop it clears the event mask and purges both of
// the driver's queues. Nothing here reads the received bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/event_loop.h"
#include "base/thread_check.h"
#include "base/wake.h"
#include "comm/comm.h"

namespace kalimbor::serial {

// The thread could not be created; the message is the class library's
// "Thread creation error: %s".
class EThread : public std::runtime_error {
 public:
  explicit EThread(const std::string& message) : std::runtime_error(message) {}
};

class TComThread {
 public:
  // Carried out on the user-interface thread with the events of one wait.
  // Returns false when a reading failed: the thread then ends at once,
  // without its end steps. Must not throw.
  using Delivery = std::function<bool(comm::Events events)>;
  // Carried out on the user-interface thread, at most once, when the thread
  // ends on a failure (a wait that failed, a device that hung up, a failed
  // delivery) rather than on a stop. Must not throw.
  using Lost = std::function<void()>;

  // User-interface thread, whose event loop `loop` carries the deliveries
  // out. Sets the line's event mask to `events` and starts the thread.
  // Throws EThread when the thread cannot be created. `line` must outlive
  // the thread's end (Stop()).
  TComThread(comm::Line& line, base::EventLoop& loop, comm::Events events, Delivery deliver, Lost lost = {});
  TComThread(const TComThread&) = delete;
  TComThread& operator=(const TComThread&) = delete;
  // Stop(). Not from inside a delivery of this thread (Stop() is fine).
  ~TComThread();

  // User-interface thread. Sets the stop signal and waits until the thread
  // has ended; a delivery still queued is discarded, so nothing reaches the
  // port's controls after this. At once for a thread that has ended. May be
  // called from inside a delivery.
  void Stop();

  // User-interface thread. While muted, deliveries are taken and dropped.
  void Mute(bool mute);

  // Any thread. False once the thread has ended, by a stop or a failure.
  [[nodiscard]] bool Running() const;

 private:
  enum class Handover { kNone, kQueued, kRunning, kDone, kFailed };

  void Run();     // the event thread
  void OnWake();  // user-interface thread
  // User-interface thread: tells the owner once, unless it is stopping.
  void ReportLost() noexcept;

  comm::Line& line_;
  const Delivery deliver_;
  const Lost lost_;
  std::shared_ptr<comm::WaitStop> stop_;
  std::unique_ptr<base::Wake> wake_;
  std::unique_ptr<base::EventLoop::Watch> watch_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Handover handover_ = Handover::kNone;
  comm::Events queued_events_ = 0;
  bool stopping_ = false;
  bool muted_ = false;
  bool running_ = true;
  bool wait_failed_ = false;  // the event thread ended on a failed wait

  base::ThreadCheck ui_thread_;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace kalimbor::serial
