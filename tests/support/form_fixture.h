// The main window's model on fake views and the scripted fake, for tests
// that drive it as a user would, without a toolkit and without a display.
// Failure boxes are answered at once and recorded; pauses are noted in the
// fake's log instead of slept; the user-interface thread's event loop is a
// poll loop that the test serves. The test's (user-interface) thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/poll_loop.h"
#include "form/form1.h"
#include "form/shell.h"
#include "support/fake_comm.h"
#include "support/fake_views.h"

namespace kalimbor::testing {

class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override { MakeWindow(); }
  void TearDown() override;

  // A fresh window (and serial port component) in place of the last one.
  void MakeWindow();
  // Lets go of the views and the model (the model first lets go of them).
  void DropWindow();
  // The comm layer the window's port uses: the fake unless a test says.
  virtual comm::Comm& Comm() { return fake; }

  // A user's click on `button`.
  static void Click(const FakeButton* button);
  // The port list's rows as the drop-down shows them: "name   description".
  [[nodiscard]] std::vector<std::string> PortRows() const;
  // Both lamps at a glance: "yellow lit, green unlit".
  [[nodiscard]] std::string Lamps() const;
  // Hands `sink` each new look a lamp shows, as "ComLed2 unlit
  // caption=Odpojiť" with the connect button's caption at that moment.
  void WatchLampLooks(const std::function<void(const std::string&)>& sink);
  // The texts of the failure boxes shown since the last call.
  std::vector<std::string> TakeFailures();
  // Serves the event loop until `condition` holds, within kPatience; false
  // when it never does.
  bool PumpUntil(const std::function<bool()>& condition);
  // Serves the event loop for what is due now.
  void Pump();

  FakeComm fake;
  // Called at each pause of a handler, on the user-interface thread.
  std::function<void(std::chrono::milliseconds)> on_pause;
  base::PollLoop loop;
  FakeBoxes boxes;
  form::Shell shell{"kalimbor", boxes};
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<form::TForm1> form;
  std::unique_ptr<FakeWindow> views;
};

}  // namespace kalimbor::testing
