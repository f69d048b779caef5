// The serial port component against the scripted fake: the calls it makes,
// in order, with their arguments, and what it tells bound controls.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "comm/posix/posix_comm.h"
#include "serial/comport.h"
#include "support/fake_comm.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace serial;
using Log = std::vector<std::string>;

// Runs the port component against a fake that logs each device call as text, so a test compares
// whole call sequences as lists of strings. The settings tests need no port and check what
// BuildDcb and BuildTimeouts derive from the declared settings. The fixture tests open the port,
// often clear the log to leave the opening calls out, act, and compare the log, the thrown message
// and the count of open handles. FailCall arranges an error for a named call, and its number comes
// back in the exception's text and in WinCode. The last test swaps the fake for the POSIX backend
// on a pseudo-terminal.
const std::string kCom1 = R"(\\.\COM1)";
const std::string kCom2 = R"(\\.\COM2)";

TEST(ComPortSettings, DeviceControlBlockFieldByField) {
  const comm::Dcb dcb = BuildDcb(TComPortSettings{});
  // The size of the Win32 structure: three DWORDs (12), three WORDs (6), eight single bytes (8)
  // and a last WORD (2) make 28.
  EXPECT_EQ(dcb.DCBlength, 28U);
  EXPECT_EQ(dcb.BaudRate, 9600U);
  EXPECT_EQ(dcb.fBinary, 1);
  EXPECT_EQ(dcb.fParity, 0);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0);
  EXPECT_EQ(dcb.fDtrControl, comm::kDtrControlDisable);
  EXPECT_EQ(dcb.fDsrSensitivity, 0);
  EXPECT_EQ(dcb.fTXContinueOnXoff, 0);
  EXPECT_EQ(dcb.fOutX, 0);
  EXPECT_EQ(dcb.fInX, 0);
  EXPECT_EQ(dcb.fErrorChar, 0);
  EXPECT_EQ(dcb.fNull, 0);
  EXPECT_EQ(dcb.fRtsControl, comm::kRtsControlDisable);
  EXPECT_EQ(dcb.fAbortOnError, 0);
  EXPECT_EQ(dcb.XonLim, 256);
  EXPECT_EQ(dcb.XoffLim, 256);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, comm::kNoParity);
  EXPECT_EQ(dcb.StopBits, comm::kOneStopBit);
  // The XON and XOFF characters are filled in even though fOutX and fInX are off.
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  EXPECT_EQ(dcb.ErrorChar, 0);
  EXPECT_EQ(dcb.EofChar, 0);
  EXPECT_EQ(dcb.EvtChar, 0);
  EXPECT_EQ(dcb.wReserved, 0);
  EXPECT_EQ(dcb.wReserved1, 0);
  EXPECT_EQ(comm::FlagWord(dcb), 1U) << "only fBinary is set";
}

TEST(ComPortSettings, ErrorCharOnlyWithParityCheckAndReplace) {
  TComPortSettings settings;
  settings.Parity.Replace = true;
  settings.Parity.ReplaceChar = '#';
  // Replace alone changes nothing: without Check neither the flag nor the character reaches the
  // control block.
  EXPECT_EQ(BuildDcb(settings).fErrorChar, 0);
  EXPECT_EQ(BuildDcb(settings).ErrorChar, 0);
  settings.Parity.Check = true;
  EXPECT_EQ(BuildDcb(settings).fErrorChar, 1);
  EXPECT_EQ(BuildDcb(settings).ErrorChar, '#');
  // Bit 0 is fBinary, bit 1 fParity and bit 10 fErrorChar, so the word is 0x403. A bit-field in
  // the wrong place would show here though the single fields read back correctly.
  EXPECT_EQ(comm::FlagWord(BuildDcb(settings)), 1U | 2U | 0x400U);
}

TEST(ComPortSettings, TimeoutsPassUnchangedAsDwords) {
  const comm::CommTimeouts timeouts = BuildTimeouts(TComTimeouts{});
  // In Win32 terms this interval with both read totals at zero makes a read return at once with
  // what has already arrived.
  EXPECT_EQ(timeouts.ReadIntervalTimeout, comm::kMaxDword);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0U);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0U);
  // The write limit is the multiplier times the byte count plus the constant, in milliseconds: a
  // frame of 6 bytes gets 6 * 100 + 1000 = 1600.
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 100U);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1000U);
}

class ComPortTest : public ::testing::Test {
 protected:
  // Must stay declared before the port, which holds on to it: members are destroyed in reverse
  // order, and a port still open at the end of a test closes through the fake.
  FakeComm fake;
  TComPort port{fake};
};

// The order is part of the contract: buffers, line settings and timeouts are in place before the
// event mask is set, and the modem lines are read last, three times even with no link registered.
TEST_F(ComPortTest, OpenMakesTheCallsInOrderWithTheDeclaredSettings) {
  port.Open();
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(fake.Log(), (Log{
                            "CreateFileA(" + kCom1 + ")",
                            "SetupComm(1024, 1024)",
                            "SetCommState()",
                            "SetCommTimeouts()",
                            "SetCommMask(RXCHAR|RXFLAG|TXEMPTY|CTS|DSR|RLSD|BREAK|ERR|RING|RX80FULL)",
                            "GetCommModemStatus()",
                            "GetCommModemStatus()",
                            "GetCommModemStatus()",
                        }));
  // The log shows SetCommState and SetCommTimeouts without their arguments, so the structures they
  // were given are compared separately.
  ASSERT_EQ(fake.Dcbs().size(), 1U);
  EXPECT_EQ(fake.Dcbs()[0], BuildDcb(TComPortSettings{}));
  ASSERT_EQ(fake.Timeouts().size(), 1U);
  EXPECT_EQ(fake.Timeouts()[0], BuildTimeouts(TComTimeouts{}));
}

TEST_F(ComPortTest, OpenAndCloseWhenAlreadyThereDoNothing) {
  port.Close();
  EXPECT_TRUE(fake.Log().empty());
  port.Open();
  fake.ClearLog();
  port.Open();
  EXPECT_TRUE(fake.Log().empty());
}

// Pending transfers are aborted first, then the event mask is emptied, then the buffers are
// cleared, and only then does the handle go. All of these calls need the handle, so CloseHandle
// has to be last.
TEST_F(ComPortTest, CloseEndsTransfersThenReleasesTheHandle) {
  port.Open();
  fake.ClearLog();
  port.Close();
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(fake.Log(),
            (Log{"PurgeComm(TXABORT|RXABORT)", "SetCommMask(0)", "PurgeComm(TXCLEAR|RXCLEAR)", "CloseHandle()"}));
  EXPECT_EQ(fake.OpenHandles(), 0U);
}

// Each failure of the open step: its message, and the port closed again
// with no handle left behind.
TEST_F(ComPortTest, FailedOpenStepsLeaveThePortClosed) {
  struct Case {
    const char* call;
    const char* message;
    Log log;
  };
  // The 2 in each message is ENOENT, set below. A failed CreateFileA yields no handle and so no
  // CloseHandle; from SetupComm on, the handle exists and its release must end the log.
  const std::vector<Case> cases = {
      {"CreateFileA", "Unable to open com port (win error code: 2)", {"CreateFileA(" + kCom1 + ") -> error 2"}},
      {"SetupComm",
       "SetupComm function failed (win error code: 2)",
       {"CreateFileA(" + kCom1 + ")", "SetupComm(1024, 1024) -> error 2", "CloseHandle()"}},
      {"SetCommState",
       "SetCommState function failed (win error code: 2)",
       {"CreateFileA(" + kCom1 + ")", "SetupComm(1024, 1024)", "SetCommState() -> error 2", "CloseHandle()"}},
      {"SetCommTimeouts",
       "SetCommTimeouts failed (win error code: 2)",
       {"CreateFileA(" + kCom1 + ")", "SetupComm(1024, 1024)", "SetCommState()", "SetCommTimeouts() -> error 2",
        "CloseHandle()"}},
  };
  // One port serves all the cases. That works only because each failure leaves it closed: on an
  // open port the next Open would return without a call and reach ADD_FAILURE.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    fake.ClearLog();
    fake.FailCall(c.call, ENOENT);
    try {
      port.Open();
      ADD_FAILURE() << "open did not fail";
    } catch (const EComPort& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.WinCode(), ENOENT);
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(fake.OpenHandles(), 0U);
    EXPECT_EQ(fake.Log(), c.log);
  }
}

// Here the failure comes after the setup is complete, so unlike the earlier steps it is reported
// without undoing the connection. A caller that catches this exception still has an open port to
// close.
TEST_F(ComPortTest, ModemStatusFailureAtOpenLeavesThePortOpen) {
  fake.FailCall("GetCommModemStatus", EIO);
  // EXPECT_THROW checks only the type, so the inner handler checks the text and throws the same
  // exception on.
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
  EXPECT_EQ(fake.OpenHandles(), 1U);
}

TEST_F(ComPortTest, FailedCloseKeepsThePortOpen) {
  port.Open();
  // EINVAL does not mean a lost device, so Close gives up and keeps the handle. The failure is
  // spent on this one call, which lets the second Close below succeed.
  fake.FailCall("PurgeComm", EINVAL);
  EXPECT_THROW(port.Close(), EComPort);
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(fake.OpenHandles(), 1U);
  port.Close();
  EXPECT_FALSE(port.Connected());
}

// A device that has hung up cannot be purged; the close goes through, or
// the port could never be left.
TEST_F(ComPortTest, CloseOfAHungUpDeviceGoesThrough) {
  port.Open();
  // EIO is the error of a hung-up device. A close purges twice, so the failure has to last beyond
  // the first call; the count of -1 is there for that.
  fake.FailCall("PurgeComm", EIO, -1);
  port.Close();
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(fake.OpenHandles(), 0U);
  fake.FailCall("PurgeComm", 0, 0);
}

TEST_F(ComPortTest, OperationsOnAClosedPortFailWithoutReachingADevice) {
  EXPECT_THROW(port.SetRTS(true), EComPort);
  EXPECT_THROW(port.PurgeInput(), EComPort);
  try {
    // The length is given because the frame begins with a NUL: built from the bare literal, the
    // string would be empty. The six bytes are 0x00, T, e, x, t and 0xFF.
    port.Write(std::string("\x00Text\xFF", 6));
    ADD_FAILURE() << "write did not fail";
  } catch (const EComPort& e) {
    // Error 9 is EBADF, the answer to writing without an open handle.
    EXPECT_STREQ(e.what(), "WriteFile function failed (win error code: 9)");
  }
  EXPECT_TRUE(fake.Writes().empty());
}

TEST_F(ComPortTest, WriteCarriesEveryByteAndATimeOutIsAFailure) {
  port.Open();
  const std::string frame("\x00Text\xFF", 6);
  EXPECT_EQ(port.Write(frame), 6U);
  fake.TimeOutNextWrite(2);
  try {
    port.Write(frame);
    ADD_FAILURE() << "a timed-out write must fail";
  } catch (const EComPort& e) {
    // The number comes from the constant, since ETIMEDOUT differs between systems. With a
    // std::string on one side the comparison is by content, not by pointer.
    EXPECT_EQ(e.what(), "WriteFile function failed (win error code: " + std::to_string(ETIMEDOUT) + ")");
  }
  // The timed-out write is recorded too: it did reach the device, unlike a write on a closed port.
  ASSERT_EQ(fake.Writes().size(), 2U);
  EXPECT_EQ(fake.Writes()[0].bytes, frame);
  EXPECT_EQ(fake.Writes()[0].device, kCom1);
}

TEST_F(ComPortTest, RtsAndPurgeUseTheirCodes) {
  port.Open();
  fake.ClearLog();
  port.SetRTS(true);
  port.SetRTS(false);
  port.PurgeInput();
  // PurgeInput only discards what was received; it aborts no transfer and leaves the output alone.
  EXPECT_EQ(fake.Log(), (Log{"EscapeCommFunction(SETRTS)", "EscapeCommFunction(CLRRTS)", "PurgeComm(RXCLEAR)"}));
  fake.FailCall("EscapeCommFunction", EIO);
  try {
    port.SetRTS(true);
    ADD_FAILURE();
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "EscapeCommFunction function failed (win error code: 5)");
  }
  fake.FailCall("PurgeComm", EIO);
  try {
    port.PurgeInput();
    ADD_FAILURE();
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "PurgeComm function failed (win error code: 5)");
  }
}

// Changing the name: only a real change acts, and only an open port reopens.
TEST_F(ComPortTest, PortChange) {
  // COM1 is the name a new port starts with.
  port.SetPort("COM1");
  EXPECT_TRUE(fake.Log().empty()) << "the same name does nothing";

  port.SetPort("COM2");
  EXPECT_EQ(port.Port(), "COM2");
  EXPECT_TRUE(fake.Log().empty()) << "a closed port only stores the name";

  port.Open();
  fake.ClearLog();
  port.SetPort("COM2");
  EXPECT_TRUE(fake.Log().empty()) << "the open port's own name does nothing";
  // The differing case makes this a real change: the open COM2 is closed first, then the fake
  // knows no device called com2. The port ends up closed, not back on its former device.
  EXPECT_THROW(port.SetPort("com2"), EComPort) << "letter case counts";
  EXPECT_EQ(fake.Log().back(), "CreateFileA(\\\\.\\com2) -> error 2");
  EXPECT_FALSE(port.Connected());

  // After the failure the port is closed, so this only stores the name and Open has to be called.
  port.SetPort("COM2");
  port.Open();
  fake.ClearLog();
  // On an open port a change is a complete close followed by a complete open, with all settings
  // applied again to the new device.
  port.SetPort("COM1");
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(fake.Log(),
            (Log{"PurgeComm(TXABORT|RXABORT)", "SetCommMask(0)", "PurgeComm(TXCLEAR|RXCLEAR)", "CloseHandle()",
                 "CreateFileA(" + kCom1 + ")", "SetupComm(1024, 1024)", "SetCommState()", "SetCommTimeouts()",
                 "SetCommMask(RXCHAR|RXFLAG|TXEMPTY|CTS|DSR|RLSD|BREAK|ERR|RING|RX80FULL)", "GetCommModemStatus()",
                 "GetCommModemStatus()", "GetCommModemStatus()"}));
}

// The name is stored before the close is tried. After this failure Port() therefore says COM2
// while the handle still open belongs to COM1.
TEST_F(ComPortTest, PortChangeWhoseCloseFailsStoresTheNameAndStaysOpen) {
  port.Open();
  fake.FailCall("PurgeComm", EINVAL);
  EXPECT_THROW(port.SetPort("COM2"), EComPort);
  EXPECT_EQ(port.Port(), "COM2");
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(fake.Log().back(), "PurgeComm(TXABORT|RXABORT) -> error 22") << "no open is tried";
}

TEST_F(ComPortTest, PortChangeToTheEmptyNameClosesAndFailsToReopen) {
  port.Open();
  try {
    port.SetPort("");
    ADD_FAILURE();
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
  }
  EXPECT_FALSE(port.Connected());
  // The empty name still gets the device prefix, so the open is tried on the prefix alone and
  // fails like any unknown device.
  EXPECT_EQ(fake.Log().back(), "CreateFileA(\\\\.\\) -> error 2");
}

// What bound controls hear, in order, against the calls the port makes.
TEST_F(ComPortTest, LinksHearTheConnectionAndFreshLineLevels) {
  std::vector<std::string> heard;
  // The observer and the link callbacks append to the same list, which is what lets the test check
  // how calls and notifications interleave.
  fake.SetObserver([&](const std::string& line) { heard.push_back(line); });
  TComLink link;
  link.OnConn = [&](bool on) { heard.emplace_back(on ? "conn on" : "conn off"); };
  link.OnDSRSignal = [&](bool on) { heard.emplace_back(on ? "dsr on" : "dsr off"); };
  link.OnCTSSignal = [&](bool on) { heard.emplace_back(on ? "cts on" : "cts off"); };
  port.RegisterLink(&link);
  // Only DSR is up, so the open must report DSR on and CTS off; one shared value for both lines
  // would be noticed.
  fake.SetModemStatus(comm::kMsDsrOn);

  port.Open();
  port.Close();
  // The connection is announced before the first line level is read. At the close the levels go
  // off before the purge, and "conn off" follows the release of the handle. This list holds no
  // SetCommMask(0) and no clearing purge, though Log() records both at a close.
  EXPECT_EQ(heard, (Log{"CreateFileA(" + kCom1 + ")", "SetupComm(1024, 1024)", "SetCommState()", "SetCommTimeouts()",
                        "SetCommMask(RXCHAR|RXFLAG|TXEMPTY|CTS|DSR|RLSD|BREAK|ERR|RING|RX80FULL)", "conn on",
                        "GetCommModemStatus()", "cts off", "GetCommModemStatus()", "dsr on", "GetCommModemStatus()",
                        "cts off", "dsr off", "PurgeComm(TXABORT|RXABORT)", "CloseHandle()", "conn off"}));

  // The port keeps the pointer and outlives this local link, so it has to be taken off before the
  // test returns.
  port.UnRegisterLink(&link);
  heard.clear();
  port.Open();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "conn on"), 0);
  // The port is still open and closes in the fixture's destruction, when the list the observer
  // writes to is gone.
  fake.SetObserver(nullptr);
}

TEST(ComPortLifetime, DestructionClosesQuietlyAndTellsTheLinks) {
  FakeComm fake;
  bool released = false;
  TComLink link;
  link.OnPortReleased = [&] { released = true; };
  {
    // The inner block ends the port's life while the link, the flag and the fake still exist to be
    // looked at.
    TComPort port(fake);
    port.RegisterLink(&link);
    port.Open();
    fake.ClearLog();
  }
  EXPECT_TRUE(released);
  // Compared with Close, destruction leaves out the first purge, the one that aborts transfers.
  EXPECT_EQ(fake.Log(), (Log{"SetCommMask(0)", "PurgeComm(TXCLEAR|RXCLEAR)", "CloseHandle()"}))
      << "no RTS drop, nothing raised";
}

// The real backend on a pseudo-terminal whose other side goes away: every
// failure is a clear message and the component stays usable.
TEST(ComPortOnAPty, DeviceVanishingGivesClearFailures) {
  Pty pty;
  comm::posix::PosixComm comm;
  // Only the COM1 device path leads to the pseudo-terminal; any other name maps to an empty path.
  comm.SetDeviceMap([&](std::string_view path) { return path == kCom1 ? pty.slave_path() : std::string(); });
  TComPort port(comm);
  port.Open();
  EXPECT_EQ(port.Write(std::string("\x00Text\xFF", 6)), 6U);

  // With the master side closed, Linux answers writes on the slave with EIO, the 5 expected below.
  pty.CloseMaster();
  try {
    port.Write(std::string("\x00Text\xFF", 6));
    ADD_FAILURE() << "a write to a vanished device must fail";
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "WriteFile function failed (win error code: 5)");
  }
  // Must not throw although the device is gone, or the port could not be left.
  port.Close();
  EXPECT_FALSE(port.Connected());
  try {
    port.Open();
    ADD_FAILURE() << "the vanished device cannot open";
  } catch (const EComPort& e) {
    // Searching backwards from position 0 tests for a prefix. The error number is left open, and
    // the whole text is shown if the prefix differs.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port (win error code: ", 0), 0U) << e.what();
  }
  EXPECT_FALSE(port.Connected());
}

}  // namespace
}  // namespace kalimbor::testing
