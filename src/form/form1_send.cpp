// The send handler of the main window, the send of a text handed in by
// another program, and the status reset on edits. User-interface thread.
#include <exception>
#include <utility>

#include "base/utf16.h"
#include "display/display_text.h"
#include "form/form1.h"
#include "form/local_time.h"
#include "runtime/failure.h"
#include "serial/display_line.h"
#include "wire/frame.h"

namespace kalimbor::form {

void TForm1::Button2Click(View* /*Sender*/) {
  // The text as an 8-bit edit box delivers it: windows-1250 bytes.
  const std::string shown = Edit1->Text();
  last_text_sent_ = display::DisplayBytes(base::Utf16FromUtf8(shown));
  SendStep(last_text_sent_, shown);
}

void TForm1::SendStep(const std::string& text, const std::string& shown, const std::function<void()>& written) {
  // The whole step holds the thread: plain sleeps, no event processing, so
  // input waits and the label is painted only once the step is over.
  Button2->SetEnabled(false);
  Label2->SetCaption("odosielam");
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
  // What the label's tooltip says of the display once a text went out.
  const std::string on_display = "Na displeji: " + shown + " (" + LocalTimeOfDay() + ")";
  Label2->SetToolTip(on_display);
  Label2->SetAccessibleDescription(on_display);
  RememberSent(shown);
  sleep_(serial::kPauseAfterWrite);
  Label2->SetCaption("odoslané");
  Button2->SetEnabled(true);
}

void TForm1::HandedTextSend(View* /*Sender*/) {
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
    SendStep(checked.bytes, checked.held, [&handed] { std::exchange(handed.reply, nullptr)({.ok = true}); });
  } catch (...) {
    if (handed.reply) {
      const runtime::Failure failure = runtime::DescribeCurrentException();
      handed.reply({.ok = false, .message = runtime::FailureText(failure.message), .hint = failure.hint});
      handed.reply = nullptr;
    }
    throw;  // and the failure box shows it, as after a click
  }
}

void TForm1::Edit1Change(View* /*Sender*/) { Label2->SetCaption("stav"); }

}  // namespace kalimbor::form
