// The shell: the application title, the failure box, and how the program
// starts and ends (exit codes, the port closed at the end).
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <stdexcept>

#include "runtime/units.h"
#include "support/form_fixture.h"
#include "support/pty.h"
#include "window/form1_declaration.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;

TEST(ApplicationTitle, FromTheExecutableName) {
  const std::vector<std::pair<QString, QString>> table = {
      {"/usr/bin/kalimbor", "kalimbor"},
      {"/opt/KALIMBOR.EXE", "Kalimbor"},
      {"/x/kaliMBOR.v1.2", "kalimbor"},
      {"relative/Zobraz.Text.bin", "Zobraz"},
      {"/x/.hidden", ""},
  };
  for (const auto& [path, title] : table) EXPECT_EQ(window::ApplicationTitle(path), title) << path.toStdString();
}

TEST(FailureText, FullStopOnlyAfterCharactersThatSortAfterIt) {
  const std::vector<std::pair<QString, QString>> table = {
      {"Unable to open com port (win error code: 2)", "Unable to open com port (win error code: 2)"},
      {"Something failed", "Something failed."},
      {"Already a sentence.", "Already a sentence."},
      {"Loud!", "Loud!"},
      {"trailing space ", "trailing space "},
      {"ends in slash/", "ends in slash/."},
      {QString::fromUtf8("končí na é"), QString::fromUtf8("končí na é.")},
      {"", ""},
  };
  for (const auto& [message, shown] : table) {
    EXPECT_EQ(QString::fromStdString(runtime::FailureText(message.toStdString())), shown) << message.toStdString();
  }
}

class FailureBoxTest : public FormFixture {};

TEST_F(FailureBoxTest, EscapedFailureIsShownAndTheProgramGoesOn) {
  bool relabelled = false;
  shell.Guard([&] {
    form->Button1->SetCaption("before the failure");
    relabelled = true;
    throw std::runtime_error("Something failed");
  });
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].caption, "kalimbor");
  EXPECT_EQ(boxes[0].text, "Something failed.");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes[0].buttons, QStringList{"OK"});
  EXPECT_EQ(boxes[0].modality, Qt::ApplicationModal);
  EXPECT_TRUE(relabelled);
  EXPECT_EQ(form->Button1->text(), "before the failure") << "nothing is undone";

  shell.Guard([] { throw 42; });
  EXPECT_EQ(TakeFailures(), (Log{"Something failed.", "Unknown exception."}));
}

// The real box, answered by a click on its OK button: input to the window
// waits meanwhile, and the focus comes back to where it was.
TEST_F(FailureBoxTest, ModalBoxBlocksTheWindowAndGivesTheFocusBack) {
  shell.SetAnswerer(nullptr);
  form->Edit1->setFocus();
  bool blocked = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr) << "no modal box is open";
    // A click on the connect button reaches nothing while the box is open.
    const QPoint at = form->Button1->mapTo(form.get(), form->Button1->rect().center());
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    blocked = fake.Log().empty();
    EXPECT_EQ(box->text(), "Boom.");
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  shell.Guard([] { throw std::runtime_error("Boom"); });
  EXPECT_TRUE(blocked);
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(FocusName(), "Edit1");

  // The same click once the box is gone does reach the button.
  const QPoint at = form->Button1->mapTo(form.get(), form->Button1->rect().center());
  QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_TRUE(form->ComPort1->Connected());
}

// The window shows the drawing the desktop shows, at the small sizes.
TEST(ApplicationIcon, IsTheInstalledDrawing) {
  const QIcon icon = window::ApplicationIcon();
  EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
  for (const int size : {16, 32, 64}) {
    const QImage installed(QStringLiteral(KALIMBOR_ICONS "/%1x%1/sk.kalimbor.kalimbor.png").arg(size));
    ASSERT_FALSE(installed.isNull()) << size;
    // As a pixmap holds it: with its colours premultiplied by their alpha.
    EXPECT_EQ(icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              installed.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << size << " pixels";
  }
}

// The whole program on the fake: build, run until the window closes, tear
// down. `drive` runs inside the event loop and closes the window.
class RunTest : public ::testing::Test {
 protected:
  int Run(const std::function<void(window::TForm1&)>& drive, const window::FormDecl* decl = nullptr) {
    window::RunOptions options;
    options.comm = &fake;
    options.declaration = decl;
    options.sleep = [](std::chrono::milliseconds) {};
    options.answerer = [this](QMessageBox& box) { RecordBox(box, boxes); };
    options.started = [drive](window::TForm1& form) {
      drive(form);
      form.close();
    };
    return window::RunMainWindow(options);
  }

  // Connects and sends, a write that fails or not; the window is asked to
  // close in the send's first pause. Sets `showing` to whether it still
  // showed right after it was asked.
  int CloseDuringASend(bool write_fails, bool& showing) {
    window::RunOptions options;
    options.comm = &fake;
    options.answerer = [this](QMessageBox& box) { RecordBox(box, boxes); };
    options.sleep = [&showing](std::chrono::milliseconds pause) {
      if (pause != std::chrono::milliseconds(50)) return;
      window::Form1->close();
      showing = window::Form1->isVisible();
    };
    options.started = [this, write_fails](window::TForm1& form) {
      form.Button1->click();
      if (write_fails) fake.FailCall("Write", EIO);
      fake.ClearLog();
      form.Button2->click();
      // A lost close would leave the program running.
      QTimer::singleShot(kPatience, &form, [&form] {
        ADD_FAILURE() << "the close asked for during the send was lost";
        form.close();
      });
    };
    return window::RunMainWindow(options);
  }

  FakeComm fake;
  std::vector<BoxSeen> boxes;
};

// A close asked for while a send runs takes effect once the send, and the
// failure box of one that failed, are over, and like any close it ends the
// program with 0 and closes the port without dropping RTS.
TEST_F(RunTest, CloseDuringASendThatFailsComesAfterItsBox) {
  bool showing = false;
  EXPECT_EQ(CloseDuringASend(true, showing), runtime::kExitOk);
  EXPECT_TRUE(showing) << "the window closed in the middle of the send";
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].text, "WriteFile function failed (win error code: 5)");
  EXPECT_EQ(fake.Log(), (Log{"Write(6) -> error 5", "EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
}

TEST_F(RunTest, CloseDuringASendThatSucceedsComesAfterIt) {
  bool showing = false;
  EXPECT_EQ(CloseDuringASend(false, showing), runtime::kExitOk);
  EXPECT_TRUE(showing) << "the window closed in the middle of the send";
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(fake.Log(), (Log{"Write(6)", "EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
  ASSERT_EQ(fake.Writes().size(), 1U) << "the frame went out before the close";
}

TEST_F(RunTest, ClosingTheWindowEndsWithZero) {
  EXPECT_EQ(Run([](window::TForm1& form) { EXPECT_EQ(&form, window::Form1); }), runtime::kExitOk);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(fake.Log().empty());
  EXPECT_EQ(window::Form1, nullptr);
}

TEST_F(RunTest, PortStillOpenIsClosedWithoutDroppingRts) {
  const int code = Run([this](window::TForm1& form) {
    form.Button1->click();
    ASSERT_TRUE(form.ComPort1->Connected());
    fake.ClearLog();
  });
  EXPECT_EQ(code, runtime::kExitOk);
  EXPECT_EQ(fake.Log(), (Log{"EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
  EXPECT_EQ(fake.OpenLines(), 0U);
}

TEST_F(RunTest, TeardownDestroysWindowedControlsThenDrawnOnesThenClosesThePort) {
  std::vector<std::string> gone;
  const int code = Run([&](window::TForm1& form) {
    for (QWidget* control : form.Surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      QObject::connect(control, &QObject::destroyed,
                       [&gone, name = control->objectName().toStdString()] { gone.push_back(name); });
    }
    form.Button1->click();
    fake.SetObserver([&gone](const std::string& line) { gone.push_back(line); });
  });
  fake.SetObserver(nullptr);
  EXPECT_EQ(code, runtime::kExitOk);
  EXPECT_EQ(gone, (Log{"ComboBox1", "Edit1", "Button2", "Button1", "Label4", "Label3", "Label2", "Label1", "ComLed2",
                       "ComLed1", "EndTransfers()", "Close()"}));
}

TEST_F(RunTest, FailureWhileTearingDownEndsWithOne) {
  const int code = Run([this](window::TForm1& form) {
    form.Button1->click();
    fake.FailCall("EndTransfers", EINVAL);
  });
  EXPECT_EQ(code, window::kExitWindowFailure);
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].caption, "Application Error");
  EXPECT_EQ(boxes[0].text, "EComPort: PurgeComm function failed (win error code: 22)");
  EXPECT_EQ(fake.OpenLines(), 0U) << "the device is released all the same";
}

TEST_F(RunTest, FailureWhileBuildingEndsWithOne) {
  window::FormDecl decl = window::Form1Declaration();
  std::vector<window::ControlDecl> controls(decl.controls.begin(), decl.controls.end());
  controls[5].on_event = "NoSuchHandler";
  decl.controls = controls;
  EXPECT_EQ(Run([](window::TForm1&) { ADD_FAILURE() << "the window must not run"; }, &decl),
            window::kExitWindowFailure);
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].caption, "Application Error");
  EXPECT_EQ(boxes[0].text, "runtime_error: control Button2: no handler NoSuchHandler.");
  EXPECT_EQ(window::Form1, nullptr);
}

}  // namespace
}  // namespace kalimbor::testing
