// The serial port component against the scripted fake: the calls it makes,
// in order, with their arguments, and what it tells bound controls. Built
// for Linux and Windows alike; on a pseudo-terminal in comport_pty_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poll_loop.h"
#include "comm/errors.h"
#include "serial/comport.h"
#include "serial/display_line.h"
#include "support/fake_comm.h"

namespace kalimbor::testing {
namespace {

using namespace serial;
using Log = std::vector<std::string>;

const std::string kCom1 = "COM1";
// The log entry for the mask an open sets; a close sets the mask to 0 instead.
const std::string kAllEvents = "SetEventMask(RXCHAR|RXFLAG|TXEMPTY|CTS|DSR|RLSD|BREAK|ERR|RING|RX80FULL)";

TEST(ComPortSettings, TheDefaultsAreTheDisplaysLine) {
  const comm::Result<comm::LineSettings> line = LineSettingsOf(TComPortSettings{});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value, (comm::LineSettings{.baud_rate = 9600,
                                            .data_bits = 8,
                                            .parity = comm::Parity::kNone,
                                            .stop_bits = comm::StopBits::kOne,
                                            .check_parity = false,
                                            .rts_cts = false,
                                            .xon_xoff_out = false,
                                            .xon_xoff_in = false,
                                            .xon_char = 0x11,
                                            .xoff_char = 0x13,
                                            .dtr = false,
                                            .rts = false,
                                            .event_char = 0}));
  // Ties the component's defaults to the display's constant, so changing one without the other
  // fails here.
  EXPECT_EQ(TComPortSettings{}, kDisplaySettings);
}

// What no line of this platform has is refused, never silently dropped;
// what has no effect here is taken.
TEST(ComPortSettings, SettingsWithoutACounterpartAreRefused) {
  // One change to otherwise default settings, and whether the conversion must accept the result.
  struct Case {
    const char* what;
    std::function<void(TComPortSettings&)> change;
    bool taken;
  };
  // Some settings depend on each other. CTS flow and the RTS handshake are refused singly but
  // taken as a pair, and a parity replacement is refused only while the parity check is on.
  const std::vector<Case> cases = {
      {"DSR flow control", [](TComPortSettings& s) { s.FlowControl.OutDSRFlow = true; }, false},
      {"DSR sensitivity", [](TComPortSettings& s) { s.FlowControl.DSRSensitivity = true; }, false},
      {"DTR handshake", [](TComPortSettings& s) { s.FlowControl.ControlDTR = TDTRFlowControl::dtrHandshake; }, false},
      {"RTS toggle", [](TComPortSettings& s) { s.FlowControl.ControlRTS = TRTSFlowControl::rtsToggle; }, false},
      {"CTS flow alone", [](TComPortSettings& s) { s.FlowControl.OutCTSFlow = true; }, false},
      {"RTS handshake alone", [](TComPortSettings& s) { s.FlowControl.ControlRTS = TRTSFlowControl::rtsHandshake; },
       false},
      {"a replacement for parity errors",
       [](TComPortSettings& s) {
         s.Parity.Check = true;
         s.Parity.Replace = true;
       },
       false},
      {"received zero bytes dropped", [](TComPortSettings& s) { s.DiscardNull = true; }, false},
      {"a replacement without the check", [](TComPortSettings& s) { s.Parity.Replace = true; }, true},
      {"both halves of the handshake",
       [](TComPortSettings& s) {
         s.FlowControl.OutCTSFlow = true;
         s.FlowControl.ControlRTS = TRTSFlowControl::rtsHandshake;
       },
       true},
      {"queue sizes", [](TComPortSettings& s) { s.Buffer = {.InputSize = 4096, .OutputSize = 16}; }, true},
      {"TxContinueOnXoff", [](TComPortSettings& s) { s.FlowControl.TxContinueOnXoff = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh defaults for each case, so no change carries over into the next.
    TComPortSettings settings;
    c.change(settings);
    const comm::Result<comm::LineSettings> line = LineSettingsOf(settings);
    EXPECT_EQ(line.ok(), c.taken);
    if (!c.taken) {
      EXPECT_EQ(line.error, comm::CodeOf(comm::Error::kInvalid));
    }
  }
  // The loop only shows that the pair is accepted; this shows that it becomes the single rts_cts
  // flag.
  TComPortSettings handshake;
  handshake.FlowControl.OutCTSFlow = true;
  handshake.FlowControl.ControlRTS = TRTSFlowControl::rtsHandshake;
  EXPECT_TRUE(LineSettingsOf(handshake).value.rts_cts);
}

TEST(ComPortSettings, WriteDeadlineFromTheWriteTotals) {
  const comm::Clock::time_point start{};
  // The defaults allow 100 ms a byte and 1000 ms on top: 6 * 100 + 1000 = 1600 ms after the start.
  EXPECT_EQ(WriteDeadline(TComTimeouts{}, 6, start), start + std::chrono::milliseconds(1600));
  EXPECT_EQ(WriteDeadline({.WriteTotalMultiplier = 0, .WriteTotalConstant = 0}, 6, start), std::nullopt)
      << "both 0: no limit";
  // A total too large for the clock must come out as no deadline, not wrap round to one that has
  // already passed.
  EXPECT_EQ(WriteDeadline({.WriteTotalMultiplier = -1, .WriteTotalConstant = 0}, 1'000'000, start), std::nullopt)
      << "beyond the clock's range: no limit";
}

// The port is declared last and so destroyed first: its destructor still makes calls on the fake
// when a test leaves it open.
class ComPortTest : public ::testing::Test {
 protected:
  base::PollLoop loop;
  FakeComm fake;
  TComPort port{fake, &loop};
};

TEST_F(ComPortTest, OpenMakesTheCallsInOrderWithTheDeclaredSettings) {
  port.Open();
  EXPECT_TRUE(port.Connected());
  // The line is configured before its events are enabled. Of the three modem line reads, the first
  // goes with the CTS report and the second with the DSR report, as the links test below shows.
  EXPECT_EQ(fake.Log(), (Log{
                            "Open(COM1)",
                            "Configure()",
                            kAllEvents,
                            "ReadModemLines()",
                            "ReadModemLines()",
                            "ReadModemLines()",
                        }));
  // The log's "Configure()" carries no arguments, so the settings passed are compared separately.
  ASSERT_EQ(fake.Settings().size(), 1U);
  EXPECT_EQ(fake.Settings()[0], LineSettingsOf(TComPortSettings{}).value);
}

// Only an open its backend says may block goes to the blocking call (a
// window serves its events meanwhile); a local one runs where it is asked.
TEST_F(ComPortTest, OnlyAnOpenThatMayBlockGoesToTheBlockingCall) {
  fake.SetPorts({"COM1", "socket://127.0.0.1:4001"});
  std::vector<std::string> handed;
  // Stands in for a window's blocking call: it notes the name and runs the work at once, so the
  // line is open by the time Open() returns.
  port.SetBlockingCall([&](std::string_view name, const std::function<void()>& work) {
    handed.emplace_back(name);
    work();
  });
  port.Open();
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(handed, std::vector<std::string>{}) << "a local open";
  port.Close();
  port.SetPort("socket://127.0.0.1:4001");
  port.Open();
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(handed, std::vector<std::string>{"socket://127.0.0.1:4001"});
}

// The log is cleared between the two opens, so any call made by the second would stand alone in
// it.
TEST_F(ComPortTest, OpenAndCloseWhenAlreadyThereDoNothing) {
  port.Close();
  EXPECT_TRUE(fake.Log().empty());
  port.Open();
  fake.ClearLog();
  port.Open();
  EXPECT_TRUE(fake.Log().empty());
}

TEST_F(ComPortTest, CloseEndsTransfersThenReleasesTheLine) {
  port.Open();
  fake.ClearLog();
  port.Close();
  EXPECT_FALSE(port.Connected());
  // The line itself is closed last, because the steps before it still work on the open line.
  EXPECT_EQ(fake.Log(), (Log{"EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
  EXPECT_EQ(fake.OpenLines(), 0U);
}

// Each failure of the open step: its message, and the port closed again
// with no line left behind.
TEST_F(ComPortTest, FailedOpenStepsLeaveThePortClosed) {
  struct Case {
    const char* call;
    const char* message;
    Log log;
  };
  // A failed open has no line to close, so its log ends there; once the line is open, a failed
  // configuration must be followed by a close. ENOENT is 2 on Linux and Windows, hence the number
  // in the messages.
  const std::vector<Case> cases = {
      {"Open", "Unable to open com port (win error code: 2)", {"Open(COM1) -> error 2"}},
      {"Configure",
       "SetCommState function failed (win error code: 2)",
       {"Open(COM1)", "Configure() -> error 2", "Close()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    fake.ClearLog();
    // Without a count the failure holds for one call, so each case starts with a working fake
    // again.
    fake.FailCall(c.call, ENOENT);
    try {
      port.Open();
      ADD_FAILURE() << "open did not fail";
    } catch (const EComPort& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.WinCode(), ENOENT);
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(fake.OpenLines(), 0U);
    EXPECT_EQ(fake.Log(), c.log);
  }
}

TEST_F(ComPortTest, SettingsNoLineTakesFailAsTheSettingsStep) {
  // One of the refused settings from above: the conversion fails before the backend is asked to
  // configure anything, so the expected log has no "Configure()".
  port.Settings.DiscardNull = true;
  try {
    port.Open();
    ADD_FAILURE() << "open did not fail";
  } catch (const EComPort& e) {
    // One side is a std::string, so EXPECT_EQ compares the text; two plain C strings would be
    // compared by address and need EXPECT_STREQ.
    EXPECT_EQ(e.what(), "SetCommState function failed (win error code: " +
                            std::to_string(comm::CodeOf(comm::Error::kInvalid)) + ")");
  }
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(fake.Log(), (Log{"Open(COM1)", "Close()"})) << "the line is opened first, as the steps go";
}

// An exception from Open() does not by itself mean a closed port. By the time the modem lines are
// read the port counts as open, so a caller has to look at Connected().
TEST_F(ComPortTest, ModemStatusFailureAtOpenLeavesThePortOpen) {
  fake.FailCall("ReadModemLines", EIO);
  // EXPECT_THROW checks the type but does not hand over the exception, so the inner catch checks
  // the message and throws it on.
  EXPECT_THROW(
      {
        try {
          port.Open();
        } catch (const EComPort& e) {
          EXPECT_STREQ(e.what(), "GetCommModemStatus function failed (win error code: 5)");
          throw;
        }
      },
      EComPort);
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(fake.OpenLines(), 1U);
}

TEST_F(ComPortTest, FailedCloseKeepsThePortOpen) {
  port.Open();
  // This failure is used up by the first Close(), which stops there; the second Close() then goes
  // through.
  fake.FailCall("EndTransfers", comm::CodeOf(comm::Error::kInvalid));
  EXPECT_THROW(port.Close(), EComPort);
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(fake.OpenLines(), 1U);
  port.Close();
  EXPECT_FALSE(port.Connected());
}

// A device that has hung up cannot be purged; the close goes through, or
// the port could never be left.
TEST_F(ComPortTest, CloseOfAHungUpDeviceGoesThrough) {
  port.Open();
  const comm::ErrorCode hung_up = comm::CodeOf(comm::Error::kHungUp);
  // The count of -1 makes the failure last, so both steps report the hang-up. Unlike the kInvalid
  // error in the test above, kHungUp does not stop the close.
  fake.FailCall("EndTransfers", hung_up, -1);
  fake.FailCall("Purge", hung_up, -1);
  port.Close();
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(fake.OpenLines(), 0U);
  fake.FailCall("EndTransfers", 0, 0);
  fake.FailCall("Purge", 0, 0);
}

TEST_F(ComPortTest, OperationsOnAClosedPortFailWithoutReachingADevice) {
  EXPECT_THROW(port.SetRTS(true), EComPort);
  EXPECT_THROW(port.PurgeInput(), EComPort);
  try {
    // The length is given because the frame starts with a zero byte; built from the bare literal,
    // the string would be empty.
    port.Write(std::string("\x00Text\xFF", 6));
    ADD_FAILURE() << "write did not fail";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.what(), "WriteFile function failed (win error code: " +
                            std::to_string(comm::CodeOf(comm::Error::kNotOpen)) + ")");
  }
  EXPECT_TRUE(fake.Writes().empty());
}

TEST_F(ComPortTest, WriteCarriesEveryByteAndATimeOutIsAFailure) {
  port.Open();
  const std::string frame("\x00Text\xFF", 6);
  EXPECT_EQ(port.Write(frame), 6U);
  ASSERT_TRUE(fake.Writes().at(0).limit.has_value());
  // 6 bytes at 100 ms each and 1000 ms make 1600 ms. The tolerance is there because the limit is
  // the time left when the backend is called, which is a little after the write began.
  EXPECT_NEAR(static_cast<double>(fake.Writes()[0].limit->count()), 1600.0, 100.0)
      << "100 ms a byte and 1 s, from the write's start";
  fake.TimeOutNextWrite(2);
  try {
    port.Write(frame);
    ADD_FAILURE() << "a timed-out write must fail";
  } catch (const EComPort& e) {
    EXPECT_EQ(e.what(), "WriteFile function failed (win error code: " +
                            std::to_string(comm::CodeOf(comm::Error::kTimedOut)) + ")");
  }
  // The timed-out write is recorded too, so the successful one is entry 0; comparing its bytes
  // shows that the leading zero and the 0xFF went through unchanged.
  ASSERT_EQ(fake.Writes().size(), 2U);
  EXPECT_EQ(fake.Writes()[0].bytes, frame);
  EXPECT_EQ(fake.Writes()[0].port, kCom1);
}

TEST_F(ComPortTest, RtsAndPurgeUseTheirCodes) {
  port.Open();
  fake.ClearLog();
  port.SetRTS(true);
  port.SetRTS(false);
  port.PurgeInput();
  EXPECT_EQ(fake.Log(), (Log{"SetRts(on)", "SetRts(off)", "Purge(input)"}));
  // The messages name the Win32 functions, not the backend calls that failed: SetRts is reported
  // as EscapeCommFunction and Purge as PurgeComm. EIO is 5.
  fake.FailCall("SetRts", EIO);
  try {
    port.SetRTS(true);
    ADD_FAILURE();
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "EscapeCommFunction function failed (win error code: 5)");
  }
  fake.FailCall("Purge", EIO);
  try {
    port.PurgeInput();
    ADD_FAILURE();
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "PurgeComm function failed (win error code: 5)");
  }
}

// Changing the name: only a real change acts, and only an open port reopens.
TEST_F(ComPortTest, PortChange) {
  // COM1 is the name a new port already has.
  port.SetPort("COM1");
  EXPECT_TRUE(fake.Log().empty()) << "the same name does nothing";

  port.SetPort("COM2");
  EXPECT_EQ(port.Port(), "COM2");
  EXPECT_TRUE(fake.Log().empty()) << "a closed port only stores the name";

  port.Open();
  fake.ClearLog();
  port.SetPort("COM2");
  EXPECT_TRUE(fake.Log().empty()) << "the open port's own name does nothing";
  // A new name on an open port closes it first and then opens the new one, so when that open fails
  // the old line is gone as well.
  EXPECT_THROW(port.SetPort("com2"), EComPort) << "letter case counts";
  EXPECT_EQ(fake.Log().back(), "Open(com2) -> error 2");
  EXPECT_FALSE(port.Connected());

  // The failed change left the port closed, so this only stores the name and Open() has to be
  // called explicitly.
  port.SetPort("COM2");
  port.Open();
  fake.ClearLog();
  port.SetPort("COM1");
  EXPECT_TRUE(port.Connected());
  // A reopen is the whole close sequence followed by the whole open sequence, with the settings,
  // event mask and modem lines done anew.
  EXPECT_EQ(fake.Log(), (Log{"EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()", "Open(COM1)", "Configure()",
                             kAllEvents, "ReadModemLines()", "ReadModemLines()", "ReadModemLines()"}));
}

// The name is stored before the close is tried. After a failed close Port() therefore says COM2
// while the line still open is COM1.
TEST_F(ComPortTest, PortChangeWhoseCloseFailsStoresTheNameAndStaysOpen) {
  port.Open();
  fake.FailCall("EndTransfers", comm::CodeOf(comm::Error::kInvalid));
  EXPECT_THROW(port.SetPort("COM2"), EComPort);
  EXPECT_EQ(port.Port(), "COM2");
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(fake.Log().back(), "EndTransfers() -> error " + std::to_string(comm::CodeOf(comm::Error::kInvalid)))
      << "no open is tried";
}

// The empty name is not refused up front: the old line is closed, and it is the backend's open
// that fails.
TEST_F(ComPortTest, PortChangeToTheEmptyNameClosesAndFailsToReopen) {
  port.Open();
  try {
    port.SetPort("");
    ADD_FAILURE();
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
  }
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(fake.Log().back(), "Open() -> error 2");
}

// What bound controls hear, in order, against the calls the port makes.
TEST_F(ComPortTest, LinksHearTheConnectionAndFreshLineLevels) {
  std::vector<std::string> heard;
  // The fake's calls and the link's callbacks go into one list, which makes their order relative
  // to each other checkable.
  fake.SetObserver([&](const std::string& line) { heard.push_back(line); });
  TComLink link;
  link.OnConn = [&](bool on) { heard.emplace_back(on ? "conn on" : "conn off"); };
  link.OnDSRSignal = [&](bool on) { heard.emplace_back(on ? "dsr on" : "dsr off"); };
  link.OnCTSSignal = [&](bool on) { heard.emplace_back(on ? "cts on" : "cts off"); };
  port.RegisterLink(&link);
  // Only DSR is on, so the open must report CTS off and DSR on: levels read from the line, not
  // assumed.
  fake.SetModemLines({.dsr = true});

  port.Open();
  port.Close();
  // "conn on" comes before the first level is read. On the way out the levels are reported off
  // before the transfers end, and "conn off" follows only once the line is closed.
  EXPECT_EQ(heard,
            (Log{"Open(COM1)", "Configure()", kAllEvents, "conn on", "ReadModemLines()", "cts off", "ReadModemLines()",
                 "dsr on", "ReadModemLines()", "cts off", "dsr off", "EndTransfers()", "Close()", "conn off"}));

  // The link is local to the test while the port belongs to the fixture and outlives it, so the
  // link has to be unregistered before it goes.
  port.UnRegisterLink(&link);
  heard.clear();
  port.Open();
  // The observer still adds the fake's calls to the list, so the test counts the link's entry
  // instead of expecting an empty list.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "conn on"), 0);
  // The observer refers to the local list, and the port, still open, makes more calls when the
  // fixture is destroyed.
  fake.SetObserver(nullptr);
}

TEST(ComPortLifetime, DestructionClosesQuietlyAndTellsTheLinks) {
  base::PollLoop loop;
  FakeComm fake;
  bool released = false;
  TComLink link;
  link.OnPortReleased = [&] { released = true; };
  {
    // The inner scope ends the port while the fake, the loop and the link still exist, as its
    // destructor uses the fake and calls the link.
    TComPort port(fake, &loop);
    port.RegisterLink(&link);
    port.Open();
    fake.ClearLog();
  }
  EXPECT_TRUE(released);
  // A Close() would begin with EndTransfers(); destruction leaves that step out.
  EXPECT_EQ(fake.Log(), (Log{"SetEventMask(0)", "Purge(both)", "Close()"})) << "no RTS drop, nothing raised";
}

}  // namespace
}  // namespace kalimbor::testing
