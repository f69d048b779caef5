// The lamps on fake views and the scripted fake: what they show, exactly
// when they change within the open and close steps, what the event thread
// hands them, and the words that say what their colour says.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "form/comled.h"
#include "support/form_fixture.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;
using form::TLedState;

class LampTest : public FormFixture {
 protected:
  // Notes each new look of a lamp in the fake's log, among the calls.
  void NoteLooks() {
    WatchLampLooks([this](const std::string& line) { fake.Note("paint " + line); });
  }

  // Waits until the event thread is waiting for the next event.
  void AwaitWatching() {
    ASSERT_TRUE(PumpUntil([this] { return fake.Waiting() == 1; })) << "the thread never waits";
  }
};

TEST_F(LampTest, BoundUnlitAndDeclaredAsTheWindowSays) {
  EXPECT_EQ(form->ComLed1->ComPort(), form->ComPort1.get());
  EXPECT_EQ(form->ComLed2->ComPort(), form->ComPort1.get());
  EXPECT_EQ(form->ComLed1->LedSignal(), form::TLedSignal::lsConn);
  EXPECT_EQ(form->ComLed2->LedSignal(), form::TLedSignal::lsDSR);
  EXPECT_EQ(form->ComLed1->View(), views->ComLed1);
  EXPECT_EQ(form->ComLed2->View(), views->ComLed2);
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
  EXPECT_FALSE(views->ComLed1->lit);
  EXPECT_FALSE(views->ComLed2->lit);
}

// Open: yellow lights, then three fresh readings (green takes DSR as it is
// now), all before the caption changes. Close: green goes out, then yellow,
// before the caption changes. Every change is shown inside the step.
TEST_F(LampTest, OpenAndCloseChangeTheLampsInsideTheStepInOrder) {
  fake.SetModemLines({.dsr = true});
  NoteLooks();
  fake.ClearLog();
  Click(views->Button1);
  EXPECT_EQ(fake.Log(), (Log{
                            "Open(COM1)",
                            "Configure()",
                            "SetEventMask(RXCHAR|RXFLAG|TXEMPTY|CTS|DSR|RLSD|BREAK|ERR|RING|RX80FULL)",
                            "paint ComLed1 lit caption=Pripoj",
                            "ReadModemLines()",
                            "ReadModemLines()",
                            "paint ComLed2 lit caption=Pripoj",
                            "ReadModemLines()",
                            "SetRts(on)",
                            "Purge(input)",
                        }));
  EXPECT_EQ(Lamps(), "yellow lit, green lit") << "DSR was on before the connect";

  AwaitWatching();
  fake.ClearLog();
  Click(views->Button1);
  EXPECT_EQ(fake.Log(), (Log{
                            "SetRts(off)",
                            "paint ComLed2 unlit caption=Odpojiť",
                            "EndTransfers()",
                            "SetEventMask(0)",
                            "Purge(both)",
                            "Close()",
                            "paint ComLed1 unlit caption=Odpojiť",
                        }));
  EXPECT_EQ(views->Button1->caption, "Pripojiť");
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
}

// The fixed order within one delivery, whatever order the events came in.
TEST_F(LampTest, OneDeliveryTakesItsEventsInTheFixedOrder) {
  Click(views->Button1);
  AwaitWatching();
  const int before = fake.WaitsReturned();
  fake.ClearLog();
  fake.RaiseEvents(comm::event::kAll);
  ASSERT_TRUE(PumpUntil([&] { return fake.WaitsReturned() > before && fake.Waiting() == 1; }));
  // evError, evRxChar (both read the line's counts), then evCTS, evDSR,
  // evRLSD each read the lines; the others read nothing.
  EXPECT_EQ(fake.Log(),
            (Log{"TakeErrors()", "TakeErrors()", "ReadModemLines()", "ReadModemLines()", "ReadModemLines()"}));
}

TEST_F(LampTest, ThreadThatCannotStartLeavesThePortOpenAndTheLampsUnlit) {
  fake.FailNextWaitStop(EMFILE);
  Click(views->Button1);
  EXPECT_EQ(TakeFailures(), (std::vector<std::string>{"Thread creation error: Too many open files."}));
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_FALSE(form->ComPort1->EventThreadRunning());
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
  EXPECT_EQ(views->Button1->caption, "Pripoj");
  EXPECT_FALSE(fake.Rts("COM1")) << "RTS stays off";
  Click(views->Button1);
  EXPECT_FALSE(form->ComPort1->Connected()) << "the next click takes the disconnect path";
  Click(views->Button1);
  EXPECT_TRUE(form->ComPort1->EventThreadRunning());
}

TEST_F(LampTest, RefusedEventMaskEndsTheThreadAtOnce) {
  fake.FailCall("SetEventMask", EIO);
  fake.SetModemLines({.dsr = true});
  Click(views->Button1);
  EXPECT_TRUE(TakeFailures().empty()) << "nothing is shown";
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_FALSE(form->ComPort1->EventThreadRunning());
  EXPECT_EQ(Lamps(), "yellow lit, green lit") << "the open step still reads the lines";
  fake.ClearLog();
  Click(views->Button1);
  EXPECT_EQ(fake.Log(), (Log{"SetRts(off)", "EndTransfers()", "Close()"}));
}

TEST_F(LampTest, HungUpWaitEndsTheThreadLikeAFailedReading) {
  Click(views->Button1);
  AwaitWatching();
  fake.FailNextWait(EIO);
  ASSERT_TRUE(PumpUntil([this] { return !form->ComPort1->EventThreadRunning(); }));
  EXPECT_TRUE(TakeFailures().empty());
  Click(views->Button1);
  EXPECT_FALSE(form->ComPort1->Connected());
}

// A delivery queued when the close begins is dropped: both lamps are out
// once the close step is over, even if the event loop runs inside it.
TEST_F(LampTest, DeliveryQueuedAtTheCloseIsDropped) {
  Click(views->Button1);
  AwaitWatching();
  const int before = fake.WaitsReturned();
  fake.SetModemLines({.dsr = true});
  // The thread has handed the change over; the loop has not run.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (fake.WaitsReturned() == before && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  form->ComPort1->OnBeforeClose = [this] { Pump(); };
  Click(views->Button1);
  EXPECT_FALSE(form->ComPort1->Connected());
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
  Pump();
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit") << "nothing arrives after the close";
}

// An event handler may close the port or change it from inside a delivery:
// the thread that carries the delivery is stopped, and freed only after.
TEST_F(LampTest, AHandlerMayCloseOrChangeThePort) {
  serial::TComPort port(fake, &loop);
  std::function<void()> on_dsr;
  port.OnDSRChange = [&](bool on) {
    if (on && on_dsr) on_dsr();
  };

  on_dsr = [&] { port.Close(); };
  port.Open();
  ASSERT_TRUE(PumpUntil([&] { return fake.Waiting() == 1; }));
  fake.SetModemLines({.dsr = true});
  ASSERT_TRUE(PumpUntil([&] { return !port.Connected(); })) << "the handler's close did not happen";
  EXPECT_EQ(fake.OpenLines(), 0U);

  fake.SetModemLines({});
  on_dsr = [&] { port.SetPort("COM2"); };
  port.Open();
  ASSERT_TRUE(PumpUntil([&] { return fake.Waiting() == 1; }));
  fake.SetModemLines({.dsr = true});
  ASSERT_TRUE(PumpUntil([&] { return port.Port() == "COM2"; }));
  EXPECT_TRUE(port.Connected());
  EXPECT_TRUE(port.EventThreadRunning());
  EXPECT_TRUE(PumpUntil([&] { return fake.Waiting() == 1; })) << "the new port is watched";
  on_dsr = nullptr;
  port.Close();
}

// What the colour says, in words, for the tooltip and for assistive
// technology; a disabled lamp shows unlit and says so.
TEST_F(LampTest, LampsSayInWordsWhatTheirColourSays) {
  const auto seen = [](const FakeLamp* lamp) { return lamp->words + (lamp->lit ? ", lit" : ""); };
  fake.SetModemLines({.dsr = true});
  EXPECT_EQ(seen(views->ComLed1), "Port zatvorený");
  EXPECT_EQ(seen(views->ComLed2), "DSR vypnuté");
  Click(views->Button1);
  EXPECT_EQ(seen(views->ComLed1), "Port otvorený, lit");
  EXPECT_EQ(seen(views->ComLed2), "DSR zapnuté, lit");
  form->ComLed2->SetEnabled(false);
  EXPECT_EQ(seen(views->ComLed2), "DSR vypnuté");
  EXPECT_EQ(form->ComLed2->State(), TLedState::lsOn) << "its state stays";
  form->ComLed2->SetEnabled(true);
  EXPECT_EQ(seen(views->ComLed2), "DSR zapnuté, lit");
  Click(views->Button1);
  EXPECT_EQ(seen(views->ComLed1), "Port zatvorený");
  EXPECT_EQ(seen(views->ComLed2), "DSR vypnuté");
}

// Each signal's words, lit and unlit.
TEST(LampWords, EverySignalSaysItsLine) {
  struct Case {
    form::TLedSignal signal;
    const char* lit;
    const char* unlit;
  };
  const std::vector<Case> cases = {
      {form::TLedSignal::lsConn, "Port otvorený", "Port zatvorený"},
      {form::TLedSignal::lsCTS, "CTS zapnuté", "CTS vypnuté"},
      {form::TLedSignal::lsDSR, "DSR zapnuté", "DSR vypnuté"},
      {form::TLedSignal::lsRLSD, "DCD zapnuté", "DCD vypnuté"},
      {form::TLedSignal::lsRing, "RI zapnuté", "RI vypnuté"},
      {form::TLedSignal::lsRx, "Príjem", "Bez príjmu"},
      {form::TLedSignal::lsTx, "Vysielanie", "Bez vysielania"},
  };
  for (const Case& c : cases) {
    form::TComLed lamp;
    lamp.SetLedSignal(c.signal);
    EXPECT_EQ(lamp.Words(), c.unlit);
    lamp.SetState(TLedState::lsOn);
    EXPECT_EQ(lamp.Words(), c.lit);
  }
}

// A lamp bound at run time to an open port takes the port's state at once;
// a port released first leaves it unbound and unlit.
TEST(LampBinding, BindingToAnOpenPortReadsItsState) {
  FakeComm fake;
  fake.SetModemLines({.dsr = true});
  base::PollLoop loop;
  FakeLamp view;
  form::TComLed green;
  green.SetLedSignal(form::TLedSignal::lsDSR);
  green.SetView(&view);
  {
    serial::TComPort port(fake, &loop);
    port.Open();
    green.SetComPort(&port, /*loading=*/true);
    EXPECT_EQ(green.State(), TLedState::lsOff) << "while loading it reads nothing";
    green.SetComPort(nullptr);
    green.SetComPort(&port);
    EXPECT_EQ(green.State(), TLedState::lsOn);
    EXPECT_TRUE(view.lit);
  }
  EXPECT_EQ(green.ComPort(), nullptr);
  EXPECT_EQ(green.State(), TLedState::lsOff);
  EXPECT_FALSE(view.lit);
}

// Either side may go first without leaving the other a dangling pointer.
TEST(LampBinding, LampAndPortOutliveEachOtherSafely) {
  FakeComm fake;
  base::PollLoop loop;
  auto port = std::make_unique<serial::TComPort>(fake, &loop);
  auto lamp = std::make_unique<form::TComLed>();
  lamp->SetComPort(port.get());
  port.reset();
  EXPECT_EQ(lamp->ComPort(), nullptr);

  serial::TComPort other(fake, &loop);
  lamp->SetComPort(&other);
  lamp.reset();
  other.Open();  // tells its links: the lamp's is gone
  EXPECT_TRUE(other.Connected());
}

}  // namespace
}  // namespace kalimbor::testing
