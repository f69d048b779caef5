#include "serial/comthread.h"

#include <system_error>
#include <utility>

#include "base/error_text.h"
#include "serial/comport_texts.h"

namespace kalimbor::serial {

namespace {

[[noreturn]] void FailCreation(const std::string& reason) { throw EThread(ThreadCreationMessage(reason)); }

}  // namespace

TComThread::TComThread(comm::Line& line, base::EventLoop& loop, comm::Events events, Delivery deliver, Lost lost)
    : line_(line), deliver_(std::move(deliver)), lost_(std::move(lost)) {
  comm::Result<std::shared_ptr<comm::WaitStop>> stop = line_.MakeWaitStop();
  if (!stop.ok()) FailCreation(base::ErrorText(stop.error));
  stop_ = std::move(stop.value);
  try {
    wake_ = std::make_unique<base::Wake>();
  } catch (const std::system_error& e) {
    FailCreation(base::ErrorText(e));
  }
  watch_ = loop.WatchReadable(wake_->Handle(), [this] { OnWake(); });

  // Set here rather than on the new thread, so the mask is in place before
  // the open step reads the lines. A port that refuses it has nothing to
  // watch: the thread ends at once and nothing is shown (no text exists
  // for it); the lamps show what the open step then reads.
  if (!line_.SetEventMask(events).ok()) {
    running_ = false;
    return;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    FailCreation(base::ErrorText(e));
  }
}

TComThread::~TComThread() {
  ui_thread_.Check("TComThread::~TComThread");
  Stop();
  watch_.reset();
}

void TComThread::Mute(bool mute) {
  ui_thread_.Check("TComThread::Mute");
  const std::lock_guard lock(mu_);
  muted_ = mute;
}

void TComThread::Stop() {
  ui_thread_.Check("TComThread::Stop");
  {
    const std::lock_guard lock(mu_);
    // A delivery still queued is dropped: OnWake carries none out once this
    // is set, so no lamp comes on again behind the close step's back.
    stopping_ = true;
  }
  cv_.notify_all();
  stop_->Set();
  if (thread_.joinable()) thread_.join();
}

bool TComThread::Running() const {
  const std::lock_guard lock(mu_);
  return running_;
}

void TComThread::Run() {
  const auto end = [this](bool end_steps) {
    if (end_steps) {
      [[maybe_unused]] const comm::Status unmasked = line_.SetEventMask(0);
      [[maybe_unused]] const comm::Status purged = line_.Purge(comm::Queues::kBoth);
    }
    const std::lock_guard lock(mu_);
    running_ = false;
  };

  for (;;) {
    const comm::WaitResult waited = line_.WaitEvents(*stop_);
    if (waited.outcome == comm::WaitOutcome::kStopped) return end(true);
    // A wait that cannot go on (a hung-up device) would fail again at once.
    // The user-interface thread hears of it: what the lamps show can no
    // longer be followed.
    if (waited.outcome == comm::WaitOutcome::kFailed) {
      end(false);
      const std::lock_guard lock(mu_);
      wait_failed_ = true;
      wake_->Set();
      return;
    }
    if (waited.events == 0) continue;

    std::unique_lock lock(mu_);
    if (stopping_) {
      lock.unlock();
      return end(true);
    }
    queued_events_ = waited.events;
    handover_ = Handover::kQueued;
    wake_->Set();
    cv_.wait(lock, [this] { return stopping_ || handover_ == Handover::kDone || handover_ == Handover::kFailed; });
    // The stop wins over a delivery that finished at the same moment.
    const bool stopped = stopping_;
    const bool failed = handover_ == Handover::kFailed;
    handover_ = Handover::kNone;
    lock.unlock();
    if (stopped) return end(true);
    if (failed) return end(false);
  }
}

void TComThread::OnWake() {
  ui_thread_.Check("TComThread::OnWake");
  wake_->Consume();
  comm::Events events = 0;
  bool lost = false;
  {
    const std::lock_guard lock(mu_);
    lost = std::exchange(wait_failed_, false) && !stopping_;
  }
  if (lost) {
    ReportLost();
    return;
  }
  {
    const std::lock_guard lock(mu_);
    if (handover_ != Handover::kQueued || stopping_) return;
    if (muted_) {
      // Taken and dropped: the thread goes on to the next event.
      handover_ = Handover::kDone;
      cv_.notify_all();
      return;
    }
    handover_ = Handover::kRunning;
    events = queued_events_;
  }
  bool ok = false;
  try {
    ok = deliver_(events);
  } catch (...) {
    ok = false;  // nothing may cross the event loop; the thread just ends
  }
  {
    const std::lock_guard lock(mu_);
    handover_ = ok ? Handover::kDone : Handover::kFailed;
  }
  cv_.notify_all();
  if (!ok) ReportLost();
}

void TComThread::ReportLost() noexcept {
  {
    const std::lock_guard lock(mu_);
    if (stopping_) return;
  }
  try {
    if (lost_) lost_();
  } catch (...) {  // nothing may cross the event loop
  }
}

}  // namespace kalimbor::serial
