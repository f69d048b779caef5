// The send handler of the main window and the status reset on edits.
// User-interface thread.
#include <chrono>

#include "serial/display_line.h"
#include "window/form1.h"
#include "wire/frame.h"

namespace kalimbor::window {

void TForm1::Button2Click(QObject* /*Sender*/) {
  // The whole step holds the thread: plain sleeps, no event processing, so
  // input waits and the label is painted only once the step is over.
  last_text_sent_ = Edit1->AnsiText();
  Button2->SetEnabled(false);
  Label2->SetCaption(QStringLiteral("odosielam"));
  sleep_(serial::kPauseBeforeWrite);
  const std::string frame = wire::BuildFrame(last_text_sent_);
  ComPort1->Write(frame);
  sleep_(serial::kPauseAfterWrite);
  Label2->SetCaption(QStringLiteral("odoslané"));
  Button2->SetEnabled(true);
}

void TForm1::Edit1Change(QObject* /*Sender*/) { Label2->SetCaption(QStringLiteral("stav")); }

}  // namespace kalimbor::window
