// The port list of the window's model on fake views, the scripted fake and
// a made-up set of ports: which rows it has and what they say, how it
// changes as ports come and go without moving the user's choice, which
// port it starts on, what a connect remembers, and what the note beside
// the connect button says of the chosen port.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "form/port_list.h"
#include "support/form_fixture.h"
#include "support/found_ports.h"

namespace kalimbor::testing {
namespace {

using Rows = std::vector<std::string>;

class PortListTest : public FormFixture {
 protected:
  // Names open what `devices` says, or the found port of that path.
  ports::PortSource Source() {
    return {.find = [this] { return found; },
            .watch = [this]() -> comm::Result<std::unique_ptr<comm::PortWatch>> {
              auto made = std::make_unique<TestWatch>();
              watch = made.get();
              return {std::move(made), 0};
            },
            .present_device = [this](std::string_view name) { return PresentIn(devices, found, name); },
            .facts = ports::PlatformPorts().facts};
  }
  void SetUpPorts(const std::vector<std::string>& extra = {},
                  const std::optional<std::string>& remembered = std::nullopt) {
    form->SetUpPorts(Source(), extra, remembered,
                     [this](const std::string& name) { remembered_names.push_back(name); });
  }
  [[nodiscard]] std::string Chosen() const {
    const int index = views->ComboBox1->ItemIndex();
    return (index >= 0 ? views->ComboBox1->ItemText(index) : std::string("-")) + " port=" + form->ComPort1->Port();
  }
  // A change the watch reports, and the list after it has settled.
  [[nodiscard]] bool Changed(const std::vector<comm::PortInfo>& now, const Rows& expected) {
    found = now;
    watch->Poke();
    return PumpUntil([&] { return PortRows() == expected; });
  }

  std::vector<comm::PortInfo> found;
  // As on a machine with one built-in UART, the first.
  Devices devices = {{"COM1", "/dev/ttyS0"}};
  TestWatch* watch = nullptr;
  std::vector<std::string> remembered_names;
};

TEST_F(PortListTest, PortsComeAndGoAndTheChoiceStays) {
  SetUpPorts();
  found = {Ftdi("/dev/ttyUSB0", "A1"), Ftdi("/dev/ttyUSB1", "B2")};
  form->Ports()->Start();
  const std::string usb0 =
      "/dev/ttyUSB0   FTDI FT232R USB UART (A1), /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
  const std::string usb1 =
      "/dev/ttyUSB1   FTDI FT232R USB UART (B2), /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B2-if00-port0";
  EXPECT_EQ(PortRows(), (Rows{"COM1", "COM2", usb0, usb1}));
  EXPECT_EQ(Chosen(), "COM1 port=COM1") << "the declared start";

  // The user picks the second adapter and connects on it.
  views->ComboBox1->Pick(3);
  fake.SetPorts({"COM1", "/dev/ttyUSB1"});
  Click(views->Button1);
  ASSERT_TRUE(form->ComPort1->Connected()) << ::testing::PrintToString(TakeFailures());

  // Both are pulled out: the open one stays, with nothing found to say.
  ASSERT_TRUE(Changed({}, {"COM1", "COM2", "/dev/ttyUSB1"})) << ::testing::PrintToString(PortRows());
  EXPECT_EQ(Chosen(), "/dev/ttyUSB1 port=/dev/ttyUSB1");
  // One comes back, and a new one before it: the chosen row keeps its place.
  const std::string acm0 = "/dev/ttyACM0   USB";
  comm::PortInfo acm;
  acm.path = "/dev/ttyACM0";
  acm.kind = comm::PortKind::kUsb;
  ASSERT_TRUE(Changed({acm, Ftdi("/dev/ttyUSB1", "B2")}, {"COM1", "COM2", acm0, usb1}))
      << ::testing::PrintToString(PortRows());
  EXPECT_EQ(Chosen(), "/dev/ttyUSB1 port=/dev/ttyUSB1");

  // Disconnected, and chosen still: it stays while it is chosen.
  Click(views->Button1);
  ASSERT_TRUE(Changed({acm}, {"COM1", "COM2", acm0, "/dev/ttyUSB1"})) << ::testing::PrintToString(PortRows());
  EXPECT_EQ(Chosen(), "/dev/ttyUSB1 port=/dev/ttyUSB1");
  // Another choice: now it may go.
  views->ComboBox1->Pick(0);
  EXPECT_TRUE(Changed({acm}, {"COM1", "COM2", acm0})) << ::testing::PrintToString(PortRows());
  EXPECT_TRUE(TakeFailures().empty());
}

// A change of port whose close failed leaves the port open on the first
// one: its row stays though another is chosen.
TEST_F(PortListTest, TheRowThePortIsOpenOnStaysAfterAFailedChange) {
  SetUpPorts();
  found = {Ftdi("/dev/ttyUSB0", "A1"), Ftdi("/dev/ttyUSB1", "B2")};
  form->Ports()->Start();
  fake.SetPorts({"/dev/ttyUSB0", "/dev/ttyUSB1"});
  views->ComboBox1->Pick(2);
  Click(views->Button1);
  fake.FailCall("EndTransfers", EINVAL);
  views->ComboBox1->Pick(3);
  ASSERT_EQ(TakeFailures().size(), 1U);
  ASSERT_EQ(form->ComPort1->OpenedOn(), "/dev/ttyUSB0");
  EXPECT_TRUE(
      Changed({Ftdi("/dev/ttyUSB1", "B2")},
              {"COM1", "COM2", "/dev/ttyUSB0",
               "/dev/ttyUSB1   FTDI FT232R USB UART (B2), /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B2-if00-port0"}))
      << ::testing::PrintToString(PortRows());
}

TEST_F(PortListTest, StartsOnTheGivenPortElseOnTheRememberedOneWhenItIsThere) {
  struct Case {
    std::vector<std::string> extra;
    std::optional<std::string> remembered;
    std::string chosen;
    Rows rows;
  };
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
  devices[by_id] = "/dev/null";
  devices["COM2"] = "/dev/ttyS1";
  const std::vector<Case> cases = {
      {{}, std::nullopt, "COM1 port=COM1", {"COM1", "COM2"}},
      {{"/dev/pts/3", "COM2"}, by_id, "/dev/pts/3 port=/dev/pts/3", {"COM1", "COM2", "/dev/pts/3"}},
      {{}, by_id, by_id + " port=" + by_id, {"COM1", "COM2", by_id}},
      {{}, "COM2", "COM2 port=COM2", {"COM1", "COM2"}},
      {{}, "/dev/gone", "COM1 port=COM1", {"COM1", "COM2"}},  // never another in its place
      {{}, "/dev/unknown", "COM1 port=COM1", {"COM1", "COM2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra) + " / " + c.remembered.value_or("none"));
    MakeWindow();
    SetUpPorts(c.extra, c.remembered);
    EXPECT_EQ(Chosen(), c.chosen);
    EXPECT_EQ(PortRows(), c.rows) << "no search before the window is up";
  }
}

TEST_F(PortListTest, TheSearchWaitsForTheFirstPaint) {
  found = {Uart("/dev/ttyS4")};
  SetUpPorts();
  EXPECT_EQ(PortRows(), (Rows{"COM1", "COM2"}));
  Pump();
  EXPECT_EQ(PortRows(), (Rows{"COM1", "COM2"})) << "searched before the box was painted";
  ASSERT_TRUE(views->ComboBox1->first_paint) << "the list waits for nothing";
  host->Post(std::exchange(views->ComboBox1->first_paint, {}));
  EXPECT_TRUE(PumpUntil([&] { return PortRows().size() == 3; })) << ::testing::PrintToString(PortRows());
}

TEST_F(PortListTest, AConnectRemembersTheStableName) {
  SetUpPorts();
  found = {Ftdi("/dev/ttyUSB0", "A1"), Uart("/dev/ttyS4")};
  form->Ports()->Start();
  fake.SetPorts({"COM1", "/dev/ttyUSB0", "/dev/ttyS4"});
  for (int index : {2, 3, 0}) {
    views->ComboBox1->Pick(index);
    Click(views->Button1);
    Click(views->Button1);
  }
  fake.FailCall("Open", EBUSY);
  Click(views->Button1);
  EXPECT_EQ(remembered_names, (std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
                                                        "/dev/ttyS4", "COM1"}))
      << "a failed connect remembers nothing";
}

// The closed box shows a short name that tells the ports apart, the item
// opened keeps its full name, and the note beside the connect button says
// what the chosen port is, for the eye and for assistive technology.
TEST_F(PortListTest, TheBoxShowsAShortNameAndTheNoteWhatThePortIs) {
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
  found = {Uart("/dev/ttyS0"), Ftdi("/dev/ttyUSB0", "A5XK3RJT")};
  devices[by_id] = "/dev/ttyUSB0";
  SetUpPorts({by_id, "rfc2217://till-display:4001"});
  form->Ports()->Start();
  FakePortBox& box = *views->ComboBox1;
  const auto note = [this] { return views->Label3->accessible_name; };
  EXPECT_EQ(box.ShownText(), "ttyUSB0") << "a by-id name reads as its device";
  EXPECT_EQ(box.edit_text, by_id) << "the item opened keeps its full name";
  EXPECT_EQ(form->ComPort1->Port(), by_id);
  EXPECT_EQ(note(), "FTDI FT232R USB UART (A5XK3RJT), " + by_id + ", " + by_id);
  EXPECT_EQ(box.accessible_description, "ttyUSB0: " + note());
  EXPECT_EQ(views->Label3->caption, "FTDI FT232R USB UART (A5XK3RJT), " + by_id + "\n" + by_id)
      << "two lines: what it is, then the name";
  EXPECT_EQ(views->Label3->tool_tip, "") << "nothing elided";

  const int network = box.Find("rfc2217://till-display:4001");
  ASSERT_GE(network, 0);
  box.Pick(network);
  EXPECT_EQ(box.ShownText(), "till-display:4001");
  EXPECT_EQ(note(), "sieťový port RFC 2217, rfc2217://till-display:4001");
  EXPECT_EQ(box.accessible_description, "till-display:4001: " + note());

  box.Pick(0);
  EXPECT_EQ(box.ShownText(), "COM1");
  EXPECT_EQ(note(), "vstavaný port, COM1 (/dev/ttyS0)");

  // The note follows the list: COM1's chip is gone from what is found.
  ASSERT_TRUE(Changed({Ftdi("/dev/ttyUSB0", "A5XK3RJT")},
                      {"COM1", "COM2", by_id + "   FTDI FT232R USB UART (A5XK3RJT), " + by_id,
                       "rfc2217://till-display:4001   sieťový port RFC 2217"}));
  EXPECT_EQ(note(), "port sa nenašiel, COM1 (/dev/ttyS0)");

  // A name typed that names no row.
  box.TypeOver("/dev/tty");
  EXPECT_EQ(note(), "nie je vybraný žiadny port");
  EXPECT_EQ(box.accessible_description, note());
  EXPECT_EQ(views->Label3->caption, note());
}

// Lines too wide for the note are cut, the first at its end, the name in
// its middle; the tooltip and assistive technology get them whole.
TEST_F(PortListTest, AnElidedNoteGivesItsWholeTextToTheTooltip) {
  views->Label3->width = 10;
  found = {Ftdi("/dev/ttyUSB0", "A5XK3RJT")};
  SetUpPorts();
  form->Ports()->Start();
  views->ComboBox1->Pick(views->ComboBox1->Find("/dev/ttyUSB0"));
  const std::string what =
      "FTDI FT232R USB UART (A5XK3RJT), /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
  EXPECT_EQ(views->Label3->caption, "FTDI FT23…\n/dev/…USB0");
  EXPECT_EQ(views->Label3->accessible_name, what + ", /dev/ttyUSB0");
  EXPECT_EQ(views->Label3->tool_tip, views->Label3->accessible_name);
}

// Rows that go and rows that come: those that stay keep their places.
TEST(MergedRows, RowsThatStayKeepTheirPlaces) {
  using form::PortBoxRow;
  const std::vector<PortBoxRow> shown = {{"COM1", ""}, {"COM2", ""}, {"/dev/ttyUSB1", "B"}, {"/dev/ttyUSB2", "C"}};
  struct Case {
    const char* what;
    std::vector<PortBoxRow> wanted;
    std::string chosen;
    std::vector<std::string> kept;
    std::vector<PortBoxRow> rows;
  };
  const std::vector<Case> cases = {
      {"a new one before the others",
       {{"COM1", ""}, {"COM2", ""}, {"/dev/ttyACM0", "A"}, {"/dev/ttyUSB1", "B"}},
       "",
       {},
       {{"COM1", ""}, {"COM2", ""}, {"/dev/ttyACM0", "A"}, {"/dev/ttyUSB1", "B"}}},
      {"the chosen one stays, saying nothing",
       {{"COM1", ""}, {"COM2", ""}},
       "/dev/ttyUSB2",
       {},
       {{"COM1", ""}, {"COM2", ""}, {"/dev/ttyUSB2", ""}}},
      {"a kept one stays",
       {{"COM1", ""}, {"COM2", ""}},
       "COM1",
       {"/dev/ttyUSB1"},
       {{"COM1", ""}, {"COM2", ""}, {"/dev/ttyUSB1", ""}}},
      {"a new description",
       {{"COM1", "vstavaný port"}, {"COM2", ""}, {"/dev/ttyUSB2", "D"}},
       "",
       {},
       {{"COM1", "vstavaný port"}, {"COM2", ""}, {"/dev/ttyUSB2", "D"}}},
      {"a new one first",
       {{"/dev/pts/3", ""}, {"COM1", ""}},
       "COM2",
       {},
       {{"/dev/pts/3", ""}, {"COM1", ""}, {"COM2", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(form::MergedRows(shown, c.wanted, c.chosen, c.kept), c.rows);
  }
}

}  // namespace
}  // namespace kalimbor::testing
