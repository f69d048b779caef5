// Connecting, disconnecting and choosing the port through the window's
// model, on fake views and the scripted fake: what the port is asked, in
// which order, and what the window shows afterwards, failures included.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "support/form_fixture.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;

const std::string kCom1 = "COM1";
const std::string kCom2 = "COM2";

class ConnectionTest : public FormFixture {
 protected:
  // The window's state as one line, so a table can say it at a glance.
  [[nodiscard]] std::string State() const {
    // The state joins three sources: the component says whether it is open, the views what is
    // shown, and the fake the RTS line. RTS is asked for the port name now stored, which need not
    // be the device that is open after a failed change.
    const bool open = form->ComPort1->Connected();
    return std::string(open ? "open" : "closed") + " caption=" + views->Button1->caption +
           " send=" + (views->Button2->enabled ? "on" : "off") +
           " rts=" + (fake.Rts(form->ComPort1->Port()) ? "on" : "off");
  }

  // Row 0 is COM1 and row 1 is COM2.
  void SelectPort(int index) const { views->ComboBox1->Pick(index); }
};

// The log is made to alternate between a call and the window's state at that moment, so the test
// can place the change of the window between two calls. It falls after the last ReadModemLines and
// before SetRts.
TEST_F(ConnectionTest, ConnectChangesTheWindowBeforeRaisingRtsAndPurging) {
  fake.SetObserver([this](const std::string& line) {
    fake.Note("  caption=" + views->Button1->caption + " send=" + (views->Button2->enabled ? "on" : "off"));
    (void)line;
  });
  Click(views->Button1);
  // The observer is removed before the log is read, so that later calls leave no notes.
  fake.SetObserver(nullptr);
  const Log log = fake.Log();
  // Every call is followed by a note of the window as it was at that call.
  Log calls;
  // Joins a call with the note after it, two entries at a time; the bound keeps log[i + 1] inside
  // the log.
  for (std::size_t i = 0; i + 1 < log.size(); i += 2) calls.push_back(log[i] + log[i + 1]);
  EXPECT_EQ(calls,
            (Log{
                "Open(COM1)  caption=Pripoj send=off",
                "Configure()  caption=Pripoj send=off",
                "SetEventMask(RXCHAR|RXFLAG|TXEMPTY|CTS|DSR|RLSD|BREAK|ERR|RING|RX80FULL)  caption=Pripoj send=off",
                "ReadModemLines()  caption=Pripoj send=off",
                "ReadModemLines()  caption=Pripoj send=off",
                "ReadModemLines()  caption=Pripoj send=off",
                "SetRts(on)  caption=Odpojiť send=on",
                "Purge(input)  caption=Odpojiť send=on",
            }));
  EXPECT_EQ(State(), "open caption=Odpojiť send=on rts=on");
  EXPECT_TRUE(TakeFailures().empty());

  // The line as declared: 9600 bit/s, 8N1, no flow control, DTR and RTS
  // left to explicit commands; the write's time-out is the send's (below).
  ASSERT_EQ(fake.Settings().size(), 1U);
  EXPECT_EQ(fake.Settings()[0], (comm::LineSettings{.baud_rate = 9600,
                                                    .data_bits = 8,
                                                    .parity = comm::Parity::kNone,
                                                    .stop_bits = comm::StopBits::kOne,
                                                    .xon_char = 0x11,
                                                    .xoff_char = 0x13,
                                                    .dtr = false,
                                                    .rts = false}));
}

// RTS is dropped first because it can be set only while the port is open. The caption afterwards
// is Pripojiť, not the declared Pripoj, so the later tables can tell a window that has
// disconnected from one that never connected.
TEST_F(ConnectionTest, DisconnectDropsRtsBeforeClosing) {
  Click(views->Button1);
  fake.ClearLog();
  Click(views->Button1);
  EXPECT_EQ(fake.Log(), (Log{"SetRts(off)", "EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()"}));
  EXPECT_EQ(State(), "closed caption=Pripojiť send=off rts=off");
  Click(views->Button1);
  EXPECT_EQ(State(), "open caption=Odpojiť send=on rts=on") << "the next click connects again";
}

// Every failure of connecting and disconnecting: the message in the failure
// box, and what the port and the window are left with.
TEST_F(ConnectionTest, FailuresLeaveTheStateTheStepHadReached) {
  struct Case {
    const char* call;
    bool connected_before;
    std::string message;
    std::string state;
    std::string last_call;  // the step ends there
  };
  // The fake logs a failed call with its error number, and 13 is EACCES, the error armed for all
  // rows.
  const std::string failed = " -> error 13";
  // How far a step got shows in the state. A failed Configure closes the port again, while a
  // failed ReadModemLines leaves it open with the window not yet changed. A failed SetRts or Purge
  // comes after the window has changed. On disconnect, a failed EndTransfers finds RTS already off
  // but the port still open and the caption as before.
  const std::vector<Case> cases = {
      {"Open", false, "Unable to open com port (win error code: 13)", "closed caption=Pripoj send=off rts=off",
       "Open(COM1)" + failed},
      {"Configure", false, "SetCommState function failed (win error code: 13)",
       "closed caption=Pripoj send=off rts=off", "Close()"},
      {"ReadModemLines", false, "GetCommModemStatus function failed (win error code: 13)",
       "open caption=Pripoj send=off rts=off", "ReadModemLines()" + failed},
      {"SetRts", false, "EscapeCommFunction function failed (win error code: 13)",
       "open caption=Odpojiť send=on rts=off", "SetRts(on)" + failed},
      {"Purge", false, "PurgeComm function failed (win error code: 13)", "open caption=Odpojiť send=on rts=on",
       "Purge(input)" + failed},
      {"SetRts", true, "EscapeCommFunction function failed (win error code: 13)", "open caption=Odpojiť send=on rts=on",
       "SetRts(off)" + failed},
      {"EndTransfers", true, "PurgeComm function failed (win error code: 13)", "open caption=Odpojiť send=on rts=off",
       "EndTransfers()" + failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.connected_before ? " on disconnect" : " on connect"));
    // Rows can leave the port open or the caption changed, so a new window is made for each.
    MakeWindow();
    // The connecting click has to come before the failure is armed: connecting calls SetRts as
    // well and would use up the failure meant for disconnecting.
    if (c.connected_before) Click(views->Button1);
    fake.FailCall(c.call, EACCES);
    Click(views->Button1);
    EXPECT_EQ(TakeFailures(), Log{c.message});
    EXPECT_EQ(State(), c.state);
    // The last entry shows that nothing more was asked of the port after the step ended.
    EXPECT_EQ(fake.Log().back(), c.last_call);
  }
}

// Every open failure names its port below the message, and those a user can
// fix say how; the message itself stays as it is.
TEST_F(ConnectionTest, OpenFailuresAUserCanFixSayHow) {
  // The hint depends on the error and the kind of port together. EIO means a missing chip on COM2
  // and /dev/ttyS4 but gives no hint on a USB adapter or a network port, and EINVAL gets one only
  // for the badly written network address. An empty hint stands for the port's name alone.
  struct Case {
    int error;
    const char* port;
    std::string hint;
  };
  const std::string busy = "Another program holds the port. ModemManager and brltty are known to take USB adapters.";
  const std::vector<Case> cases = {
      {EACCES, "COM1",
       "No permission for the port: join the dialout group and log in again, for example: sudo adduser $USER dialout"},
      {EBUSY, "COM1", busy},
      {EWOULDBLOCK, "/dev/ttyUSB0", busy},
      {ENOENT, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0",
       "The adapter is not plugged in, or the port's name is wrong."},
      {EIO, "COM2", "There is no serial chip behind this port's name."},
      {EIO, "/dev/ttyS4", "There is no serial chip behind this port's name."},
      {EIO, "/dev/ttyUSB0", ""},
      {EINVAL, "COM1", ""},
      // On the network the same numbers mean other things.
      {EBUSY, "rfc2217://display.local:2217",
       "The server serves another client now: end the other program's connection first."},
      {ECONNREFUSED, "socket://127.0.0.1:4001",
       "Nothing takes connections on that port of the server: check the port number and that the server runs."},
      {ETIMEDOUT, "rfc2217://[::1]:2217",
       "The server does not answer: it may still be serving another client, or be switched off or out of reach."},
      {EHOSTUNREACH, "rfc2217://[::1]:2217",
       "The server does not answer: check that it is switched on and reachable from this computer."},
      {EINVAL, "rfc2217://display.local",
       "Write a network port as rfc2217://HOST:PORT or socket://HOST:PORT, an IPv6 address in brackets."},
      {EIO, "rfc2217://display.local:2217", ""},
  };
  // Ports that occur in several rows, such as COM1, are entered once.
  std::set<std::string> devices;
  for (const Case& c : cases) devices.insert(c.port);
  fake.SetPorts(devices);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " on " + c.port);
    // Every open in this loop fails, so the port is closed at this point and setting the name
    // opens nothing.
    form->ComPort1->SetPort(c.port);
    fake.FailCall("Open", c.error);
    Click(views->Button1);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Unable to open com port (win error code: " + std::to_string(c.error) + ")");
    // The hint goes on a second line, and without one there is no trailing line break.
    EXPECT_EQ(boxes.shown[0].details, std::string("Port: ") + c.port + (c.hint.empty() ? "" : "\n" + c.hint));
    boxes.shown.clear();
  }
}

// A held port's hint names the holder where it can be seen, and the programs
// known to take adapters only when they are the holder.
TEST_F(ConnectionTest, AHeldPortNamesItsHolder) {
  struct Case {
    int pid;
    const char* program;
    std::string hint;
  };
  // ModemManager and brltty each get advice of their own, and kalimbor is told as another window
  // of this program. Any other name, here minicom, gets the general sentence with its name and
  // PID.
  const std::vector<Case> cases = {
      {4242, "kalimbor",
       "The port is used by the program kalimbor (PID 4242). Disconnect it in that window, or wait until its send is "
       "over."},
      {512, "ModemManager",
       "The port is used by the program ModemManager (PID 512). ModemManager takes USB adapters for modems: stop it "
       "with sudo systemctl stop ModemManager."},
      {77, "brltty",
       "The port is used by the program brltty (PID 77). brltty takes USB adapters for braille displays: remove its "
       "package if no braille display is used."},
      {3001, "minicom",
       "The port is used by the program minicom (PID 3001). End it, or close the port in it, and try again."},
  };
  fake.SetPorts({"/dev/ttyUSB0"});
  form->ComPort1->SetPort("/dev/ttyUSB0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    fake.SetHolder("/dev/ttyUSB0", comm::Holder{c.pid, c.program});
    // EWOULDBLOCK is 11 on Linux, the number the message shows.
    fake.FailCall("Open", EWOULDBLOCK);
    Click(views->Button1);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Unable to open com port (win error code: 11)");
    EXPECT_EQ(boxes.shown[0].details, "Port: /dev/ttyUSB0\n" + c.hint);
    boxes.shown.clear();
  }
  // Failures past the open name the port they are on too.
  fake.SetHolder("/dev/ttyUSB0", std::nullopt);
  // The port has to open before a write can fail, so this click comes before the failure is armed.
  // With the holder gone from the fake, the details keep just the port's line.
  Click(views->Button1);
  fake.FailCall("Write", EIO);
  Click(views->Button2);
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_EQ(boxes.shown[0].text, "WriteFile function failed (win error code: 5)");
  EXPECT_EQ(boxes.shown[0].details, "Port: /dev/ttyUSB0");
}

// The armed failure hits one call, so the second click opens the port with nothing reset in
// between. EBUSY is the 16 in the message.
TEST_F(ConnectionTest, FailedConnectTriesAgainOnTheNextClick) {
  fake.FailCall("Open", EBUSY);
  Click(views->Button1);
  EXPECT_EQ(TakeFailures(), (Log{"Unable to open com port (win error code: 16)"}));
  Click(views->Button1);
  EXPECT_EQ(State(), "open caption=Odpojiť send=on rts=on");
}

// The four picks cover the closed and the open port, each with its own name and with another one.
// Only another name on an open port makes any calls.
TEST_F(ConnectionTest, ChoosingThePort) {
  SelectPort(0);
  EXPECT_TRUE(fake.Log().empty()) << "the same port does nothing";

  SelectPort(1);
  EXPECT_TRUE(fake.Log().empty()) << "a closed port only takes the name";
  Click(views->Button1);
  EXPECT_EQ(fake.Log().front(), "Open(COM2)");
  EXPECT_EQ(State(), "open caption=Odpojiť send=on rts=on");

  fake.ClearLog();
  SelectPort(1);
  EXPECT_TRUE(fake.Log().empty()) << "the open port's own name does nothing";

  SelectPort(0);
  // The old device is closed completely before the new one is opened, so the two are not held at
  // once.
  EXPECT_EQ(fake.Log(), (Log{"EndTransfers()", "SetEventMask(0)", "Purge(both)", "Close()", "Open(COM1)", "Configure()",
                             "SetEventMask(RXCHAR|RXFLAG|TXEMPTY|CTS|DSR|RLSD|BREAK|ERR|RING|RX80FULL)",
                             "ReadModemLines()", "ReadModemLines()", "ReadModemLines()"}))
      << "the component's own reopen: no RTS, no purge";
  // Raising RTS and purging belong to the connect button's click, which a change of port does not
  // go through. The caption and the send button are right already, since the window was connected
  // before.
  EXPECT_EQ(State(), "open caption=Odpojiť send=on rts=off");
  EXPECT_TRUE(TakeFailures().empty());
}

// The new name is stored before the old device is closed. When the close fails, the name says COM2
// while the open device is still COM1, and the window goes on showing a connection.
TEST_F(ConnectionTest, ChangeWhoseCloseFailsKeepsThePreviousDeviceOpen) {
  Click(views->Button1);
  fake.FailCall("EndTransfers", EINVAL);
  SelectPort(1);
  EXPECT_EQ(TakeFailures(), (Log{"PurgeComm function failed (win error code: 22)"}));
  EXPECT_EQ(form->ComPort1->Port(), "COM2") << "the name is stored all the same";
  EXPECT_TRUE(form->ComPort1->Connected());
  // The fake is asked about COM1 by name, since State() would ask about the stored name, COM2.
  EXPECT_TRUE(fake.Rts(kCom1)) << "still open on COM1, RTS as it was";
  EXPECT_EQ(views->Button1->caption, "Odpojiť");
  EXPECT_TRUE(views->Button2->enabled);
}

// Text that matches no row gives the port an empty name and is no failure by itself. The failure
// comes at the click, as ENOENT, which is 2.
TEST_F(ConnectionTest, NoMatchingNameThenConnectFails) {
  views->ComboBox1->TypeOver("X");
  EXPECT_EQ(form->ComPort1->Port(), "");
  Click(views->Button1);
  EXPECT_EQ(TakeFailures(), (Log{"Unable to open com port (win error code: 2)"}));
  EXPECT_EQ(State(), "closed caption=Pripoj send=off rts=off");
}

// A change of port closes the old device before it tries the new name, so a failed reopen ends
// with the port closed. The window is not told and still shows the texts of a connection, and the
// rest of the test starts from that mismatch.
TEST_F(ConnectionTest, FailedReopenLeavesTheCaptionThenTheNextClickOpens) {
  Click(views->Button1);
  views->ComboBox1->TypeOver("X");  // no item: the empty name
  EXPECT_EQ(TakeFailures(), (Log{"Unable to open com port (win error code: 2)"}));
  EXPECT_EQ(State(), "closed caption=Odpojiť send=on rts=off");

  // A send meets the closed port.
  Click(views->Button2);
  // Writing to the closed port gives EBADF, which is 9. The label and the send button change
  // before the write is tried, so they keep the look of a send under way although nothing was
  // written.
  EXPECT_EQ(TakeFailures(), (Log{"WriteFile function failed (win error code: 9)"}));
  EXPECT_EQ(views->Label2->caption, "odosielam");
  EXPECT_FALSE(views->Button2->enabled);
  EXPECT_TRUE(fake.Writes().empty());

  // The port is closed by now, so this stores COM2 and opens nothing.
  SelectPort(1);
  // The handler asks the port whether it is connected. Going by the caption, which still offers to
  // disconnect, this click would close a closed port.
  Click(views->Button1);
  EXPECT_EQ(State(), "open caption=Odpojiť send=on rts=on") << "the port decides the way, not the caption";
}

TEST_F(ConnectionTest, ConnectingLeavesTheStatusLabel) {
  // Set by hand to a text that differs from the declared one, so the test notices if either click
  // puts the label back.
  views->Label2->caption = "odoslané";
  Click(views->Button1);
  Click(views->Button1);
  EXPECT_EQ(views->Label2->caption, "odoslané");
}

}  // namespace
}  // namespace kalimbor::testing
