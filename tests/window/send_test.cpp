// Sending through the window on the scripted fake: the step's order and
// pauses, the frame bytes, the status texts and the failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <cerrno>

#include "support/form_fixture.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;

// Clicks the window's send button against a scripted fake port and checks the calls that reach the
// port, the bytes written and what the label and button show. The fixture connects through the
// window and then empties the call log, so a log read later holds the send's own calls. A click
// runs the send to its end before it returns, so the checks after it see the result. Expected
// frames are spelled out as byte values: the text in windows-1250 between a 0x00 and a 0xFF.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  // The values come in as ints because 0xFF in a braced list of char is a narrowing error where
  // char is signed; the cast turns it into the one byte 0xFF.
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

class SendTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    Click(form->Button1);
    ASSERT_TRUE(form->ComPort1->Connected());
    // The connect goes through the same fake, so the log is cleared last; the tests compare it
    // line for line.
    fake.ClearLog();
  }

  // Joins the label and the button's state, as in "odosielam send=off", so that one comparison
  // covers both.
  [[nodiscard]] std::string Status() const {
    return form->Label2->text().toStdString() + (form->Button2->isEnabled() ? " send=on" : " send=off");
  }
};

TEST_F(SendTest, StepOrderPausesAndStatus) {
  // The note lands in the log straight after the write, so the expected log shows what the user
  // sees between the two pauses.
  fake.SetObserver([this](const std::string&) { fake.Note("  " + Status()); });
  Click(form->Button2);
  // Six bytes: the 0x00, the four letters of "Text" and the 0xFF.
  EXPECT_EQ(fake.Log(), (Log{"Sleep(50)", "Write(6)", "  odosielam send=off", "Sleep(500)"}));
  EXPECT_EQ(Status(), "odoslané send=on");
  ASSERT_EQ(fake.Writes().size(), 1U);
  EXPECT_EQ(fake.Writes()[0].bytes, Bytes({0x00, 'T', 'e', 'x', 't', 0xFF}));
  EXPECT_EQ(form->LastTextSent(), "Text");
  EXPECT_EQ(FocusName(), "<window>") << "the clicked button gave the focus to the window";
  EXPECT_TRUE(TakeFailures().empty());
}

TEST_F(SendTest, FramesCarryTheTextInWindows1250) {
  struct Case {
    const char* name;
    QString text;
    std::string frame;
  };
  // "ý" becomes 0xFD and "ň" 0xF2. The dot above is itself 0xFF in windows-1250 and goes out
  // unchanged, so a frame can hold that byte before its end.
  const std::vector<Case> cases = {
      {"empty", "", Bytes({0x00, 0xFF})},
      {"Slovak", QString::fromUtf8("Dobrý deň"),
       Bytes({0x00, 0x44, 0x6F, 0x62, 0x72, 0xFD, 0x20, 0x64, 0x65, 0xF2, 0xFF})},
      {"dot above inside", QString::fromUtf8("a˙b"), Bytes({0x00, 'a', 0xFF, 'b', 0xFF})},
      {"128 characters", QString(128, QLatin1Char('x')), Bytes({0x00}) + std::string(128, 'x') + Bytes({0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->Edit1->setText(c.text);
    Click(form->Button2);
    ASSERT_FALSE(fake.Writes().empty());
    EXPECT_EQ(fake.Writes().back().bytes, c.frame);
    EXPECT_EQ(Status(), "odoslané send=on");
  }
}

// A failed write ends the step: no second pause, "odosielam" stays and the
// send button stays disabled. A write that ran out of time is a failure too.
TEST_F(SendTest, FailedAndTimedOutWrites) {
  struct Case {
    const char* name;
    // Run after the log is cleared and before the click, so that the failure meets this case's
    // write.
    std::function<void()> script;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"failed", [this] { fake.FailCall("Write", EIO); }, "WriteFile function failed (win error code: 5)"},
      {"timed out", [this] { fake.TimeOutNextWrite(2); },
       "WriteFile function failed (win error code: " + std::to_string(ETIMEDOUT) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before leaves the button disabled, and a disabled button takes no click, so both
    // controls are put back by hand.
    form->Button2->SetEnabled(true);
    form->Label2->SetCaption("stav");
    fake.ClearLog();
    c.script();
    Click(form->Button2);
    EXPECT_EQ(TakeFailures(), Log{c.message});
    EXPECT_EQ(Status(), "odosielam send=off");
    // rfind from position 0 means "starts with": the fake adds the outcome to the line, as in
    // "Write(6) -> error 5".
    EXPECT_EQ(fake.Log().back().rfind("Write(6)", 0), 0U) << "nothing after the write";
  }
  EXPECT_EQ(boxes.size(), 0U);
}

TEST_F(SendTest, AClickDuringASendStartsAnotherAfterIt) {
  // The user clicks again while the first send sleeps; the click waits in
  // the queue until the step has returned and the button is enabled again.
  bool clicked = false;
  fake.SetObserver([&](const std::string& line) {
    // The second send's write calls this observer too; without the flag it would queue yet another
    // click.
    if (clicked || line.rfind("Write(", 0) != 0) return;
    clicked = true;
    const QPoint centre = form->Button2->rect().center();
    const QPointF global = form->Button2->mapToGlobal(QPointF(centre));
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // postEvent queues the event, returns at once and takes ownership of it. sendEvent would
      // deliver it now, to a button that is still disabled.
      QCoreApplication::postEvent(form->Button2, new QMouseEvent(type, QPointF(centre), global, Qt::LeftButton,
                                                                 Qt::LeftButton, Qt::NoModifier));
    }
  });
  Click(form->Button2);
  EXPECT_EQ(fake.Writes().size(), 1U) << "nothing runs inside the step";
  // Delivers the queued press and release, which make one click and so run the whole second send.
  QApplication::processEvents();
  EXPECT_EQ(fake.Log(), (Log{"Sleep(50)", "Write(6)", "Sleep(500)", "Sleep(50)", "Write(6)", "Sleep(500)"}));
  EXPECT_EQ(fake.Writes().size(), 2U);
  EXPECT_EQ(Status(), "odoslané send=on");
}

TEST_F(SendTest, EditingAfterASendResetsTheStatus) {
  Click(form->Button2);
  form->Edit1->setFocus();
  // End puts the cursor behind the last letter, so Backspace turns "Text" into "Tex".
  QTest::keyClick(form->Edit1, Qt::Key_End);
  QTest::keyClick(form->Edit1, Qt::Key_Backspace);
  EXPECT_EQ(form->Label2->text(), "stav");
  Click(form->Button2);
  EXPECT_EQ(fake.Writes().back().bytes, Bytes({0x00, 'T', 'e', 'x', 0xFF}));
}

}  // namespace
}  // namespace kalimbor::testing
