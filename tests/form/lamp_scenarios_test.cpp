// The lamps in the window's model as the line changes, each scenario run
// twice: on the scripted fake, and on pseudo-terminals that the modem-line
// fixture lends modem lines, through the real POSIX backend and event
// thread.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/posix/tty_comm.h"
#include "support/form_fixture.h"
#include "support/modem_lines.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using form::TLedState;
using Log = std::vector<std::string>;

// A device behind COM1 and another behind COM2 (ports 1 and 2), whose
// modem lines a test drives. The test's (user-interface) thread.
class LineRig {
 public:
  LineRig() = default;
  LineRig(const LineRig&) = delete;
  LineRig& operator=(const LineRig&) = delete;
  virtual ~LineRig() = default;

  virtual comm::Comm& Comm() = 0;
  // The fake, whose log the fake's run checks as well; nullptr otherwise.
  virtual FakeComm* Fake() { return nullptr; }
  virtual void SetDsr(int port, bool on) = 0;
  // Whether an event thread waits for the next change of `port` now.
  virtual bool Watched(int port) = 0;
  // Whether the event thread has taken the last change of `port` off the
  // line (and handed it over), since SetDsr.
  virtual bool TookChange(int port) = 0;
  // Every reading of the modem status by this thread fails with EIO, from
  // the connect that comes next or from now on, until StopFailing.
  enum class From { kTheConnect, kNow };
  virtual void FailReadings(From from) = 0;
  virtual void StopFailing() = 0;
  // "RTS on, DTR off": the output lines of `port` as the device sees them.
  virtual std::string OutputLines(int port) = 0;
  // The device of port 1 is pulled out: it hangs up, and every call on the
  // handle open on it fails with EIO from then on.
  virtual void PullOut() = 0;
  // It is plugged in again, as a new device under the same name.
  virtual void PlugIn() = 0;

 protected:
  static std::string Device(int port) { return port == 1 ? "COM1" : "COM2"; }
  static std::string Output(bool rts, bool dtr) {
    return std::string("RTS ") + (rts ? "on" : "off") + ", DTR " + (dtr ? "on" : "off");
  }
};

class FakeRig final : public LineRig {
 public:
  explicit FakeRig(FakeComm& fake) : fake_(fake) {}
  comm::Comm& Comm() override { return fake_; }
  FakeComm* Fake() override { return &fake_; }
  // The fake has one set of lines for every device.
  void SetDsr(int /*port*/, bool on) override {
    handed_over_before_ = fake_.WaitsReturned();
    fake_.SetModemLines({.dsr = on});
  }
  bool Watched(int port) override { return fake_.WaitingOn(Device(port)) == 1; }
  bool TookChange(int /*port*/) override { return fake_.WaitsReturned() > handed_over_before_; }
  void FailReadings(From /*from*/) override { fake_.FailCall("ReadModemLines", EIO, -1); }
  void StopFailing() override { fake_.FailCall("ReadModemLines", 0, 0); }
  std::string OutputLines(int port) override { return Output(fake_.Rts(Device(port)), fake_.Dtr(Device(port))); }
  void PullOut() override {
    for (const char* call : kDeviceCalls) fake_.FailCall(call, EIO, -1);
    fake_.FailNextWait(EIO);
  }
  void PlugIn() override {
    for (const char* call : kDeviceCalls) fake_.FailCall(call, 0, 0);
  }

 private:
  static constexpr std::array kDeviceCalls = {"SetRts", "Purge",          "EndTransfers",
                                              "Write",  "ReadModemLines", "TakeErrors"};
  FakeComm& fake_;
  int handed_over_before_ = 0;
};

class PtyRig final : public LineRig {
 public:
  PtyRig() {
    comm_.SetDeviceMap([this](std::string_view path) {
      if (path == Device(1)) return first_->slave_path();
      if (path == Device(2)) return second_.slave_path();
      return std::string();
    });
  }
  comm::Comm& Comm() override { return comm_; }
  void SetDsr(int port, bool on) override { Lines(port).SetInputs(on ? TIOCM_DSR : 0); }
  bool Watched(int port) override { return Lines(port).Blocked() == 1; }
  bool TookChange(int port) override { return Lines(port).Blocked() == 0; }
  void FailReadings(From from) override {
    // The event mask's own look at the lines, made as the port opens,
    // still succeeds.
    for (ModemLines* lines : {first_lines_.get(), &second_lines_}) {
      lines->FailReadsFrom(CurrentTid(), EIO, from == From::kTheConnect ? 1 : 0);
    }
  }
  void StopFailing() override {
    first_lines_->FailReadsFrom(0, 0);
    second_lines_.FailReadsFrom(0, 0);
  }
  std::string OutputLines(int port) override {
    const std::uint32_t lines = Lines(port).Lines();
    return Output((lines & TIOCM_RTS) != 0, (lines & TIOCM_DTR) != 0);
  }
  void PullOut() override {
    first_lines_->SetMode(ModemMode::kHungUp);
    first_->CloseMaster();
  }
  void PlugIn() override {
    first_lines_.reset();
    first_ = std::make_unique<Pty>();
    first_lines_ = std::make_unique<ModemLines>(first_->slave_path());
  }

 private:
  ModemLines& Lines(int port) { return port == 1 ? *first_lines_ : second_lines_; }

  std::unique_ptr<Pty> first_ = std::make_unique<Pty>();
  Pty second_;
  std::unique_ptr<ModemLines> first_lines_ = std::make_unique<ModemLines>(first_->slave_path());
  ModemLines second_lines_{second_.slave_path()};
  comm::posix::TtyComm comm_;
};

enum class RigKind { kFake, kPty };

class LampScenario : public FormFixture, public ::testing::WithParamInterface<RigKind> {
 protected:
  LampScenario() {
    if (GetParam() == RigKind::kFake) {
      rig = std::make_unique<FakeRig>(fake);
    } else {
      rig = std::make_unique<PtyRig>();
    }
  }
  comm::Comm& Comm() override { return rig->Comm(); }

  // Waits until the event thread of `port` waits for the next change.
  [[nodiscard]] bool AwaitWatching(int port) {
    return PumpUntil([this, port] { return rig->Watched(port); });
  }
  [[nodiscard]] bool AwaitGreen(TLedState state) {
    return PumpUntil([this, state] { return form->ComLed2->State() == state; });
  }
  // Each new look a lamp shows, with the connect button's caption then.
  void RecordPaints() {
    WatchLampLooks([this](const std::string& line) { painted.push_back(line); });
  }

  std::unique_ptr<LineRig> rig;
  Log painted;
};

TEST_P(LampScenario, GreenFollowsDsrWhileOpenAndNothingWhileClosed) {
  rig->SetDsr(1, true);
  Click(views->Button1);
  ASSERT_TRUE(form->ComPort1->Connected()) << ::testing::PrintToString(TakeFailures());
  EXPECT_EQ(Lamps(), "yellow lit, green lit") << "DSR was on before the connect";
  EXPECT_EQ(rig->OutputLines(1), "RTS on, DTR off");

  ASSERT_TRUE(AwaitWatching(1)) << "the thread never waits";
  rig->SetDsr(1, false);
  EXPECT_TRUE(AwaitGreen(TLedState::lsOff)) << Lamps();
  if (FakeComm* scripted = rig->Fake()) {
    // Lines that no lamp shows read the status, and change nothing.
    ASSERT_TRUE(AwaitWatching(1));
    const int before = scripted->WaitsReturned();
    scripted->SetModemLines({.cts = true, .dcd = true});
    scripted->RaiseEvents(comm::event::kReceived | comm::event::kLineError | comm::event::kBreak);
    ASSERT_TRUE(PumpUntil([&] { return scripted->WaitsReturned() > before && scripted->Waiting() == 1; }));
    EXPECT_EQ(Lamps(), "yellow lit, green unlit");
  }
  // Back in its wait first: a change just before it blocks shows only with
  // the next one, as with the kernel's.
  ASSERT_TRUE(AwaitWatching(1));
  rig->SetDsr(1, true);
  EXPECT_TRUE(AwaitGreen(TLedState::lsOn)) << Lamps();
  EXPECT_EQ(form->ComLed1->State(), TLedState::lsOn);

  Click(views->Button1);
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
  EXPECT_FALSE(rig->Watched(1));
  rig->SetDsr(1, false);
  Pump();
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit") << "closed: nothing watches the line";
  Click(views->Button1);
  EXPECT_EQ(Lamps(), "yellow lit, green unlit") << "the connect reads DSR as it is now";
  EXPECT_TRUE(TakeFailures().empty());
}

TEST_P(LampScenario, PortChangeAndCloseTakeTheLampsDownInOrder) {
  rig->SetDsr(1, true);
  rig->SetDsr(2, true);
  Click(views->Button1);
  ASSERT_TRUE(AwaitWatching(1));
  RecordPaints();
  views->ComboBox1->Pick(1);
  EXPECT_EQ(painted, (Log{"ComLed2 unlit caption=Odpojiť", "ComLed1 unlit caption=Odpojiť",
                          "ComLed1 lit caption=Odpojiť", "ComLed2 lit caption=Odpojiť"}));
  EXPECT_EQ(Lamps(), "yellow lit, green lit");
  EXPECT_FALSE(rig->Watched(1)) << "the first device is no longer watched";
  ASSERT_TRUE(AwaitWatching(2)) << "the second device is not watched";

  painted.clear();
  Click(views->Button1);
  EXPECT_EQ(painted, (Log{"ComLed2 unlit caption=Odpojiť", "ComLed1 unlit caption=Odpojiť"}));
  EXPECT_EQ(views->Button1->caption, "Pripojiť");
  EXPECT_FALSE(rig->Watched(2));
}

TEST_P(LampScenario, DsrChangeDuringASendShowsOnlyAfterIt) {
  Click(views->Button1);
  ASSERT_TRUE(AwaitWatching(1));
  std::string during;
  on_pause = [&](std::chrono::milliseconds pause) {
    if (pause != 50ms) return;
    // The thread takes the change and hands it over; the window is busy.
    rig->SetDsr(1, true);
    EXPECT_TRUE(Eventually([&] { return rig->TookChange(1); }));
    std::this_thread::sleep_for(20ms);
    during = Lamps();
  };
  Click(views->Button2);
  on_pause = nullptr;
  EXPECT_EQ(during, "yellow lit, green unlit");
  EXPECT_EQ(views->Label2->caption, "odoslané");
  EXPECT_EQ(Lamps(), "yellow lit, green unlit") << "the handler has returned, the loop has not run yet";
  EXPECT_TRUE(AwaitGreen(TLedState::lsOn));
}

TEST_P(LampScenario, ModemStatusFailingAtConnectLeavesThePortOpenAndYellowLit) {
  rig->FailReadings(LineRig::From::kTheConnect);
  Click(views->Button1);
  rig->StopFailing();
  EXPECT_EQ(TakeFailures(), (Log{"GetCommModemStatus function failed (win error code: 5)"}));
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_TRUE(form->ComPort1->EventThreadRunning()) << "the thread runs all the same";
  EXPECT_EQ(Lamps(), "yellow lit, green unlit");
  EXPECT_EQ(views->Button1->caption, "Pripoj") << "the handler ended at the failure";
  Click(views->Button1);
  EXPECT_FALSE(form->ComPort1->Connected()) << "the next click takes the disconnect path";
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");
}

// A reading that fails in a delivery ends the thread quietly; the close
// still completes and the next open watches again.
TEST_P(LampScenario, ReadingFailingInADeliveryEndsTheThreadQuietly) {
  Click(views->Button1);
  ASSERT_TRUE(AwaitWatching(1));
  rig->FailReadings(LineRig::From::kNow);
  rig->SetDsr(1, true);
  ASSERT_TRUE(PumpUntil([this] { return !form->ComPort1->EventThreadRunning(); })) << "the thread goes on";
  EXPECT_EQ(Lamps(), "yellow lit, green unlit");
  rig->SetDsr(1, false);
  rig->SetDsr(1, true);
  Pump();
  EXPECT_FALSE(rig->Watched(1)) << "nothing waits for events any more";
  EXPECT_EQ(Lamps(), "yellow lit, green unlit");
  EXPECT_TRUE(TakeFailures().empty()) << "nothing is shown";
  rig->StopFailing();

  if (FakeComm* scripted = rig->Fake()) scripted->ClearLog();
  Click(views->Button1);
  if (FakeComm* scripted = rig->Fake()) {
    EXPECT_EQ(scripted->Log(), (Log{"SetRts(off)", "EndTransfers()", "Close()"}))
        << "no end steps for a thread that ended on a failure";
  }
  EXPECT_FALSE(form->ComPort1->Connected());

  Click(views->Button1);
  EXPECT_TRUE(form->ComPort1->EventThreadRunning());
  EXPECT_EQ(Lamps(), "yellow lit, green lit");
  ASSERT_TRUE(AwaitWatching(1));
  rig->SetDsr(1, false);
  EXPECT_TRUE(AwaitGreen(TLedState::lsOff));
}

// A device pulled out while connected: its lines are no longer known, so the
// green lamp goes out while the port stays open; the disconnect reports the
// dead line and closes all the same; the device, back again, connects.
TEST_P(LampScenario, PullOutDarkensGreenAndTheDisconnectStillCloses) {
  rig->SetDsr(1, true);
  Click(views->Button1);
  ASSERT_TRUE(AwaitWatching(1));
  ASSERT_EQ(Lamps(), "yellow lit, green lit");

  rig->PullOut();
  EXPECT_TRUE(AwaitGreen(TLedState::lsOff)) << Lamps();
  EXPECT_EQ(Lamps(), "yellow lit, green unlit") << "open until the user disconnects";
  EXPECT_TRUE(form->ComPort1->Connected());
  Click(views->Button2);
  EXPECT_EQ(TakeFailures(), (Log{"WriteFile function failed (win error code: 5)"}));

  // The box comes while the port is still open; the close follows it.
  std::string during_box;
  boxes.answer = [&](const form::FailureBox&) {
    during_box = Lamps() + ", " + (form->ComPort1->Connected() ? "open" : "closed");
  };
  Click(views->Button1);
  EXPECT_EQ(TakeFailures(), (Log{"EscapeCommFunction function failed (win error code: 5)"}));
  EXPECT_EQ(during_box, "yellow lit, green unlit, open");
  EXPECT_FALSE(form->ComPort1->Connected());
  EXPECT_EQ(views->Button1->caption, "Pripojiť");
  EXPECT_FALSE(views->Button2->enabled);
  EXPECT_EQ(Lamps(), "yellow unlit, green unlit");

  rig->PlugIn();
  rig->SetDsr(1, true);
  Click(views->Button1);
  EXPECT_TRUE(TakeFailures().empty());
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_EQ(Lamps(), "yellow lit, green lit");
  EXPECT_EQ(rig->OutputLines(1), "RTS on, DTR off");
}

INSTANTIATE_TEST_SUITE_P(OnBoth, LampScenario, ::testing::Values(RigKind::kFake, RigKind::kPty),
                         [](const ::testing::TestParamInfo<RigKind>& kind) {
                           return kind.param == RigKind::kFake ? std::string("ScriptedFake")
                                                               : std::string("PtyWithModemLines");
                         });

}  // namespace
}  // namespace kalimbor::testing
