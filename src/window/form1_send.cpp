// The send handler of the main window, the send of a text handed in by
// another program, and the status reset on edits. User-interface thread.
#include <QTime>

#include <chrono>
#include <exception>
#include <utility>

#include "display/display_text.h"
#include "runtime/failure.h"
#include "serial/display_line.h"
#include "window/form1.h"
#include "wire/frame.h"

namespace kalimbor::window {

namespace {

// What the label's tooltip says of the display once a text went out.
QString OnDisplay(const QString& shown) {
  return QStringLiteral("Na displeji: %1 (%2)").arg(shown, QTime::currentTime().toString(QStringLiteral("HH:mm")));
}

}  // namespace

void TForm1::Button2Click(QObject* /*Sender*/) {
  last_text_sent_ = Edit1->AnsiText();
  SendStep(last_text_sent_, Edit1->Text());
}

void TForm1::SendStep(const std::string& text, const QString& shown, const std::function<void()>& written) {
  // The whole step holds the thread: plain sleeps, no event processing, so
  // input waits and the label is painted only once the step is over.
  Button2->SetEnabled(false);
  Label2->SetCaption(QStringLiteral("odosielam"));
  sleep_(serial::kPauseBeforeWrite);
  const std::string frame = wire::BuildFrame(text);
  try {
    ComPort1->Write(frame);
  } catch (...) {
    NoteFailure(runtime::FailureText(runtime::DescribeCurrentException().message));
    throw;
  }
  NoteSent(shown);
  if (written) written();
  const QString on_display = OnDisplay(shown);
  Label2->setToolTip(on_display);
  Label2->setAccessibleDescription(on_display);
  RememberSent(shown);
  sleep_(serial::kPauseAfterWrite);
  Label2->SetCaption(QStringLiteral("odoslané"));
  Button2->SetEnabled(true);
}

void TForm1::HandedTextSend(QObject* /*Sender*/) {
  if (handed_.empty()) return;
  // Taken off the queue only once it is over, so the step can answer it
  // the moment its frame is out.
  struct Done {
    explicit Done(std::deque<Handed>& taken) : queue(taken) {}
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;
    ~Done() { queue.pop_front(); }
    std::deque<Handed>& queue;
  } done{handed_};
  Handed& handed = handed_.front();
  const display::ScriptText checked = display::TextFromBytes(handed.text);
  if (checked.problem != display::ScriptText::Problem::kNone) {
    // The sender's own mistake: told to it, not to the window's user.
    const std::string problem = display::ProblemText(checked, display::kMaxDisplayText);
    NoteFailure(problem);
    handed.reply({.ok = false, .message = problem});
    return;
  }
  try {
    // Answered the moment its frame is out: a sender need not wait for
    // the window's pause.
    SendStep(checked.bytes, QString::fromStdString(checked.held),
             [&handed] { std::exchange(handed.reply, nullptr)({.ok = true}); });
  } catch (...) {
    if (handed.reply) {
      const runtime::Failure failure = runtime::DescribeCurrentException();
      handed.reply({.ok = false, .message = runtime::FailureText(failure.message), .hint = failure.hint});
      handed.reply = nullptr;
    }
    throw;  // and the failure box shows it, as after a click
  }
}

void TForm1::Edit1Change(QObject* /*Sender*/) { Label2->SetCaption(QStringLiteral("stav")); }

}  // namespace kalimbor::window
