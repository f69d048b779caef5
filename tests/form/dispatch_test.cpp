// How the window's model runs its handlers: one at a time under the guard;
// what comes while a connect serves the event loop waits until it is over,
// then follows in its order; a close asked for during a handler or its
// failure box is carried out after them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/form_fixture.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;
using namespace std::chrono_literals;

class DispatchTest : public FormFixture {};

// A choice of port and a press that come while a connect waits for a port
// on the network (not from the user's input: a timer, an assistive
// technology's press) wait until the connect is over, then follow in
// their order.
TEST_F(DispatchTest, WhatComesWhileAConnectServesTheLoopFollowsItInOrder) {
  const std::string network = "rfc2217://till-display:4001";
  fake.SetPorts({network, "COM1", "COM2"});
  form->ComPort1->SetPort(network);
  host->while_serving = [&] {
    views->ComboBox1->Pick(1);
    Click(views->Button1);
  };
  Click(views->Button1);
  EXPECT_EQ(host->Served(), 1) << "the open on the network ran on a worker";
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_EQ(form->ComPort1->Port(), network) << "the choice made meanwhile waits";
  EXPECT_EQ(views->Button1->caption, "Odpojiť");
  fake.ClearLog();
  ASSERT_TRUE(PumpUntil([this] { return !form->ComPort1->Connected(); }));
  EXPECT_EQ(form->ComPort1->Port(), "COM2") << "the choice, then the press";
  const Log log = fake.Log();
  ASSERT_GE(log.size(), 2U);
  EXPECT_EQ(log.front(), "EndTransfers()") << "the change of port closed the first one";
  EXPECT_EQ(log.back(), "Close()") << "then the press disconnected";
  EXPECT_TRUE(TakeFailures().empty());
}

// A close asked for while a send runs is carried out once it is over.
TEST_F(DispatchTest, ACloseAskedForDuringAHandlerComesAfterIt) {
  Click(views->Button1);
  bool refused = false;
  on_pause = [&](std::chrono::milliseconds pause) {
    if (pause != 50ms) return;
    host->Close();
    refused = !host->Closed();
  };
  Click(views->Button2);
  EXPECT_TRUE(refused) << "the window closed in the middle of the send";
  EXPECT_FALSE(host->Closed()) << "closed inside the handler";
  EXPECT_TRUE(PumpUntil([this] { return host->Closed(); })) << "the close was lost";
  EXPECT_TRUE(form->CloseQuery()) << "nothing runs now";
}

// A request to close that the toolkit would lose while the failure box is
// up (a window manager's, on X11) is carried out once the box is answered.
TEST_F(DispatchTest, ACloseRequestDuringTheFailureBoxComesAfterIt) {
  EXPECT_FALSE(host->WatchesCloseRequests()) << "asked for before the first handler";
  fake.FailCall("Open", EBUSY);
  boxes.answer = [this](const form::FailureBox&) { host->RequestCloseDuringABox(); };
  Click(views->Button1);
  EXPECT_TRUE(host->WatchesCloseRequests());
  EXPECT_EQ(TakeFailures(), Log{"Unable to open com port (win error code: 16)"});
  EXPECT_FALSE(host->Closed());
  EXPECT_TRUE(PumpUntil([this] { return host->Closed(); })) << "the close was lost";
}

// A request outside any handler is the toolkit's own to carry out.
TEST_F(DispatchTest, ACloseRequestOutsideAHandlerIsNoneOfTheModels) {
  Click(views->Button1);
  host->RequestCloseDuringABox();
  Pump();
  EXPECT_FALSE(host->Closed());
}

// Whatever a handler throws is shown and goes no further; the next runs.
TEST_F(DispatchTest, AFailureEndsTheHandlerAndTheNextRuns) {
  fake.FailCall("Open", EACCES);
  Click(views->Button1);
  EXPECT_EQ(TakeFailures(), Log{"Unable to open com port (win error code: 13)"});
  Click(views->Button1);
  EXPECT_TRUE(form->ComPort1->Connected());
}

// Once the model has let go of the views, no handler runs.
TEST_F(DispatchTest, NoHandlerRunsOnceTheViewsAreReleased) {
  form->ReleaseViews();
  form->Dispatch(&form::TForm1::Button1Click, nullptr);
  EXPECT_FALSE(form->ComPort1->Connected());
  EXPECT_TRUE(fake.Log().empty());
}

}  // namespace
}  // namespace kalimbor::testing
