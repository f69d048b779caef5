// The shell on Qt: the application title, the failure box as Qt's message
// box (modal, its focus given back), the icon, and the main window's run
// as the program runs it: a close asked for during a send, the widgets
// destroyed before the port is closed, a faulty declaration.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <stdexcept>

#include "form/form1_declaration.h"
#include "runtime/units.h"
#include "support/pty.h"
#include "support/window_fixture.h"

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

class FailureBoxTest : public WindowFixture {};

TEST_F(FailureBoxTest, TheFailureIsAStopBoxWithOneButtonOverTheWindow) {
  shell.Guard([] { throw std::runtime_error("Something failed"); });
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].caption, "kalimbor");
  EXPECT_EQ(boxes[0].text, "Something failed.");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes[0].buttons, QStringList{"OK"});
  EXPECT_EQ(boxes[0].modality, Qt::ApplicationModal);
  EXPECT_EQ(boxes[0].hint, "");

  // The details below, one line for each of theirs, and no markup of
  // theirs read as markup.
  shell.ShowFailure(QStringLiteral("Boom"), QStringLiteral("Port: <b>COM1</b>\nfix it"));
  ASSERT_EQ(boxes.size(), 2U);
  EXPECT_EQ(boxes[1].hint, "Port: <b>COM1</b>\nfix it");
}

// The real box, answered by a click on its OK button: input to the window
// waits meanwhile, and the focus comes back to where it was.
TEST_F(FailureBoxTest, ModalBoxBlocksTheWindowAndGivesTheFocusBack) {
  shell.SetAnswerer(nullptr);
  window->Edit1->setFocus();
  bool blocked = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr) << "no modal box is open";
    // A click on the connect button reaches nothing while the box is open.
    const QPoint at = window->Button1->mapTo(window.get(), window->Button1->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    blocked = fake.Log().empty();
    EXPECT_EQ(box->text(), "Boom.");
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  shell.Guard([] { throw std::runtime_error("Boom"); });
  EXPECT_TRUE(blocked);
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  EXPECT_EQ(FocusName(), "Edit1");

  // The same click once the box is gone does reach the button.
  const QPoint at = window->Button1->mapTo(window.get(), window->Button1->rect().center());
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_TRUE(Port().Connected());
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
  int Run(const std::function<void(window::TMainWindow&)>& drive, const form::FormDecl* decl = nullptr) {
    window::RunOptions options;
    options.comm = &fake;
    options.declaration = decl;
    options.sleep = [](std::chrono::milliseconds) {};
    options.answerer = [this](QMessageBox& box) { RecordBox(box, boxes); };
    options.started = [drive](window::TMainWindow& form) {
      drive(form);
      form.close();
    };
    return window::RunMainWindow(options);
  }

  FakeComm fake;
  std::vector<BoxSeen> boxes;
};

// A close asked for while a send runs takes effect once the send and its
// failure box are over: Qt's close event asks the model, which carries
// the close out after them, with exit code 0 and the port closed.
TEST_F(RunTest, CloseDuringASendThatFailsComesAfterItsBox) {
  bool showing = false;
  window::RunOptions options;
  options.comm = &fake;
  options.answerer = [this](QMessageBox& box) { RecordBox(box, boxes); };
  options.sleep = [&showing](std::chrono::milliseconds pause) {
    if (pause != std::chrono::milliseconds(50)) return;
    window::Form1->close();
    showing = window::Form1->isVisible();
  };
  options.started = [this](window::TMainWindow& form) {
    form.Button1->click();
    fake.FailCall("Write", EIO);
    fake.ClearLog();
    form.Button2->click();
    // A lost close would leave the program running.
    QTimer::singleShot(kPatience, &form, [&form] {
      ADD_FAILURE() << "the close asked for during the send was lost";
      form.close();
    });
  };
  EXPECT_EQ(window::RunMainWindow(options), runtime::kExitOk);
  EXPECT_TRUE(showing) << "the window closed in the middle of the send";
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].text, "WriteFile function failed (win error code: 5)");
  EXPECT_EQ(fake.Log(), (Log{"Write(6) -> error 5", "EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
  EXPECT_EQ(window::Form1, nullptr);
}

TEST_F(RunTest, TeardownDestroysWindowedControlsThenDrawnOnesThenClosesThePort) {
  std::vector<std::string> gone;
  const int code = Run([&](window::TMainWindow& form) {
    EXPECT_EQ(&form, window::Form1);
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
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RunTest, FailureWhileBuildingEndsWithOne) {
  form::FormDecl decl = form::Form1Declaration();
  std::vector<form::ControlDecl> controls(decl.controls.begin(), decl.controls.end());
  controls[5].on_event = "NoSuchHandler";
  decl.controls = controls;
  EXPECT_EQ(Run([](window::TMainWindow&) { ADD_FAILURE() << "the window must not run"; }, &decl),
            form::kExitWindowFailure);
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].caption, "Application Error");
  EXPECT_EQ(boxes[0].text, "runtime_error: control Button2: no handler NoSuchHandler.");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(window::Form1, nullptr);
}

}  // namespace
}  // namespace kalimbor::testing
