// What the shell decides: how a failure reads in its box, the box around
// every handler, and the main window's run, from its build to its end, on
// fake views and the scripted fake: exit codes, a close during a send, the
// port closed at the end.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "form/form1_declaration.h"
#include "form/main_window.h"
#include "form/shell.h"
#include "runtime/failure.h"
#include "support/fake_comm.h"
#include "support/fake_views.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(FailureText, FullStopOnlyAfterCharactersThatSortAfterIt) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Unable to open com port (win error code: 2)", "Unable to open com port (win error code: 2)"},
      {"Something failed", "Something failed."},
      {"Already a sentence.", "Already a sentence."},
      {"Loud!", "Loud!"},
      {"trailing space ", "trailing space "},
      {"ends in slash/", "ends in slash/."},
      {"končí na é", "končí na é."},
      {"", ""},
  };
  for (const auto& [message, shown] : table) EXPECT_EQ(runtime::FailureText(message), shown) << message;
}

TEST(FailureBox, AnEscapedFailureIsShownAndTheProgramGoesOn) {
  FakeBoxes boxes;
  form::Shell shell("kalimbor", boxes);
  bool relabelled = false;
  std::string caption = "before";
  shell.Guard([&] {
    caption = "before the failure";
    relabelled = true;
    throw std::runtime_error("Something failed");
  });
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_EQ(boxes.shown[0].caption, "kalimbor");
  EXPECT_EQ(boxes.shown[0].text, "Something failed.");
  EXPECT_EQ(boxes.shown[0].details, "");
  EXPECT_EQ(boxes.shown[0].button, "OK");
  EXPECT_TRUE(boxes.shown[0].over_window);
  EXPECT_TRUE(relabelled);
  EXPECT_EQ(caption, "before the failure") << "nothing is undone";

  shell.Guard([] { throw 42; });
  ASSERT_EQ(boxes.shown.size(), 2U);
  EXPECT_EQ(boxes.shown[1].text, "Unknown exception.");
}

// The whole window on the fake: build, run until the window closes, tear
// down. `drive` runs inside the event loop.
class RunTest : public ::testing::Test {
 protected:
  int Run(const std::function<void()>& drive, const form::FormDecl* decl = nullptr, bool close = true) {
    form = std::make_unique<form::TForm1>(
        fake, loop, host, [this](const std::function<void()>& handler) { shell.Guard(handler); },
        [this](std::chrono::milliseconds pause) {
          if (on_pause) on_pause(pause);
        });
    host.SetForm(form.get());
    window = std::make_unique<FakeWindow>(*form, host, loop);
    window->destroyed = [this](const std::string& name) { gone.push_back(name); };
    return form::RunMainWindow(*window, shell, decl != nullptr ? *decl : form::Form1Declaration(), {},
                               [this, drive, close] {
                                 drive();
                                 if (close) host.Close();
                               });
  }

  // Connects and sends, a write that fails or not; the window is asked to
  // close in the send's first pause. Sets `showing` to whether it still
  // showed right after it was asked.
  int CloseDuringASend(bool write_fails, bool& showing) {
    on_pause = [this, &showing](std::chrono::milliseconds pause) {
      if (pause != 50ms) return;
      host.Close();
      showing = !host.Closed();
    };
    return Run(
        [this, write_fails] {
          window->Button1->Click();
          if (write_fails) fake.FailCall("Write", EIO);
          fake.ClearLog();
          window->Button2->Click();
        },
        nullptr, false);
  }

  FakeComm fake;
  base::PollLoop loop;
  FakeHost host{loop};
  FakeBoxes boxes;
  form::Shell shell{"kalimbor", boxes};
  std::function<void(std::chrono::milliseconds)> on_pause;
  std::unique_ptr<form::TForm1> form;
  std::unique_ptr<FakeWindow> window;
  std::vector<std::string> gone;
};

// A close asked for while a send runs takes effect once the send, and the
// failure box of one that failed, are over, and like any close it ends the
// program with 0 and closes the port without dropping RTS.
TEST_F(RunTest, CloseDuringASendThatFailsComesAfterItsBox) {
  bool showing = false;
  EXPECT_EQ(CloseDuringASend(true, showing), runtime::kExitOk);
  EXPECT_TRUE(showing) << "the window closed in the middle of the send";
  EXPECT_TRUE(host.Closed()) << "the close asked for during the send was lost";
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_EQ(boxes.shown[0].text, "WriteFile function failed (win error code: 5)");
  EXPECT_EQ(fake.Log(), (Log{"Write(6) -> error 5", "EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
}

TEST_F(RunTest, CloseDuringASendThatSucceedsComesAfterIt) {
  bool showing = false;
  EXPECT_EQ(CloseDuringASend(false, showing), runtime::kExitOk);
  EXPECT_TRUE(showing) << "the window closed in the middle of the send";
  EXPECT_TRUE(host.Closed()) << "the close asked for during the send was lost";
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(fake.Log(), (Log{"Write(6)", "EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
  ASSERT_EQ(fake.Writes().size(), 1U) << "the frame went out before the close";
}

TEST_F(RunTest, ClosingTheWindowEndsWithZero) {
  bool ran = false;
  EXPECT_EQ(Run([&] { ran = window->Shown(); }), runtime::kExitOk);
  EXPECT_TRUE(ran) << "started before the window was shown";
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(fake.Log().empty());
  EXPECT_EQ(form->ComPort1, nullptr) << "the port component is gone";
}

TEST_F(RunTest, PortStillOpenIsClosedWithoutDroppingRts) {
  const int code = Run([this] {
    window->Button1->Click();
    ASSERT_TRUE(form->ComPort1->Connected());
    fake.ClearLog();
  });
  EXPECT_EQ(code, runtime::kExitOk);
  EXPECT_EQ(fake.Log(), (Log{"EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
  EXPECT_EQ(fake.OpenLines(), 0U);
}

TEST_F(RunTest, TeardownDestroysWindowedControlsThenDrawnOnesThenClosesThePort) {
  const int code = Run([this] {
    window->Button1->Click();
    fake.SetObserver([this](const std::string& line) { gone.push_back(line); });
  });
  fake.SetObserver(nullptr);
  EXPECT_EQ(code, runtime::kExitOk);
  EXPECT_EQ(gone, (Log{"ComboBox1", "Edit1", "Button2", "Button1", "Label4", "Label3", "Label2", "Label1", "ComLed2",
                       "ComLed1", "EndTransfers()", "Close()"}));
}

TEST_F(RunTest, FailureWhileTearingDownEndsWithOne) {
  const int code = Run([this] {
    window->Button1->Click();
    fake.FailCall("EndTransfers", EINVAL);
  });
  EXPECT_EQ(code, form::kExitWindowFailure);
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_EQ(boxes.shown[0].caption, "Application Error");
  EXPECT_EQ(boxes.shown[0].text, "EComPort: PurgeComm function failed (win error code: 22)");
  EXPECT_FALSE(boxes.shown[0].over_window);
  EXPECT_EQ(fake.OpenLines(), 0U) << "the device is released all the same";
}

TEST_F(RunTest, FailureWhileBuildingEndsWithOne) {
  form::FormDecl decl = form::Form1Declaration();
  std::vector<form::ControlDecl> controls(decl.controls.begin(), decl.controls.end());
  controls[5].on_event = "NoSuchHandler";
  decl.controls = controls;
  EXPECT_EQ(Run([] { ADD_FAILURE() << "the window must not run"; }, &decl), form::kExitWindowFailure);
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_EQ(boxes.shown[0].caption, "Application Error");
  EXPECT_EQ(boxes.shown[0].text, "runtime_error: control Button2: no handler NoSuchHandler.");
  EXPECT_FALSE(window->Shown());
  EXPECT_TRUE(gone.empty()) << "no control was made";
}

}  // namespace
}  // namespace kalimbor::testing
