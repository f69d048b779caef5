// The port list of the window on the scripted fake and a made-up set of
// ports: which rows it has and what they say, how it changes as ports come
// and go without moving the user's choice, which port it starts on, and
// what a connect remembers.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/form_fixture.h"
#include "support/found_ports.h"
#include "window/port_list.h"

namespace kalimbor::testing {
namespace {

using Rows = std::vector<std::string>;
using window::TComboBox;

// A watch the test makes readable, as the kernel's would be on a change.
class TestWatch final : public comm::PortWatch {
 public:
  TestWatch() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  void Poke() const {
    const std::uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
  }
  void Consume() override {
    std::uint64_t count = 0;
    (void)!::read(fd_.get(), &count, sizeof count);
  }
  [[nodiscard]] base::NativeHandle NativeHandle() const override { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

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
  void SetUpPorts(const QStringList& extra = {}, const std::optional<QString>& remembered = std::nullopt) {
    form->SetUpPorts(Source(), extra, remembered, [this](const QString& name) { remembered_names.push_back(name); });
  }
  [[nodiscard]] std::string Chosen() const {
    const int index = form->ComboBox1->ItemIndex();
    return (index >= 0 ? form->ComboBox1->itemText(index).toStdString() : std::string("-")) +
           " port=" + form->ComPort1->Port();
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
  std::vector<QString> remembered_names;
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
  form->ComboBox1->setCurrentIndex(3);
  emit form->ComboBox1->activated(3);
  fake.SetPorts({"COM1", "/dev/ttyUSB1"});
  Click(form->Button1);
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
  Click(form->Button1);
  ASSERT_TRUE(Changed({acm}, {"COM1", "COM2", acm0, "/dev/ttyUSB1"})) << ::testing::PrintToString(PortRows());
  EXPECT_EQ(Chosen(), "/dev/ttyUSB1 port=/dev/ttyUSB1");
  // Another choice: now it may go.
  form->ComboBox1->setCurrentIndex(0);
  emit form->ComboBox1->activated(0);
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
  form->ComboBox1->setCurrentIndex(2);
  emit form->ComboBox1->activated(2);
  Click(form->Button1);
  fake.FailCall("EndTransfers", EINVAL);
  form->ComboBox1->setCurrentIndex(3);
  emit form->ComboBox1->activated(3);
  ASSERT_EQ(TakeFailures().size(), 1U);
  ASSERT_EQ(form->ComPort1->OpenedOn(), "/dev/ttyUSB0");
  EXPECT_TRUE(
      Changed({Ftdi("/dev/ttyUSB1", "B2")},
              {"COM1", "COM2", "/dev/ttyUSB0",
               "/dev/ttyUSB1   FTDI FT232R USB UART (B2), /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B2-if00-port0"}))
      << ::testing::PrintToString(PortRows());
}

TEST_F(PortListTest, AChangeLeavesWhatTheUserIsTyping) {
  SetUpPorts();
  form->Ports()->Start();
  form->ComboBox1->setFocus();
  form->ComboBox1->lineEdit()->selectAll();
  Type(form->ComboBox1->lineEdit(), QStringLiteral("/dev/tty"));
  ASSERT_EQ(form->ComboBox1->ItemIndex(), -1);
  ASSERT_TRUE(Changed({Ftdi("/dev/ttyUSB0", "A1")}, {"COM1", "COM2",
                                                     "/dev/ttyUSB0   FTDI FT232R USB UART (A1), "
                                                     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"}));
  EXPECT_EQ(form->ComboBox1->lineEdit()->text(), QStringLiteral("/dev/tty"));
  EXPECT_EQ(form->ComboBox1->lineEdit()->cursorPosition(), 8);
  // The completion reaches the new row.
  Type(form->ComboBox1->lineEdit(), QStringLiteral("U"));
  EXPECT_EQ(form->ComboBox1->lineEdit()->text(), QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(form->ComboBox1->ItemIndex(), 2);
}

TEST_F(PortListTest, StartsOnTheGivenPortElseOnTheRememberedOneWhenItIsThere) {
  struct Case {
    QStringList extra;
    std::optional<QString> remembered;
    std::string chosen;
    Rows rows;
  };
  const QString by_id = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
  devices[by_id.toStdString()] = "/dev/null";
  devices["COM2"] = "/dev/ttyS1";
  const std::vector<Case> cases = {
      {{}, std::nullopt, "COM1 port=COM1", {"COM1", "COM2"}},
      {{"/dev/pts/3", "COM2"}, by_id, "/dev/pts/3 port=/dev/pts/3", {"COM1", "COM2", "/dev/pts/3"}},
      {{}, by_id, by_id.toStdString() + " port=" + by_id.toStdString(), {"COM1", "COM2", by_id.toStdString()}},
      {{}, QStringLiteral("COM2"), "COM2 port=COM2", {"COM1", "COM2"}},
      {{}, QStringLiteral("/dev/gone"), "COM1 port=COM1", {"COM1", "COM2"}},  // never another in its place
      {{}, QStringLiteral("/dev/unknown"), "COM1 port=COM1", {"COM1", "COM2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.join(QLatin1Char(' ')).toStdString() + " / " + c.remembered.value_or("none").toStdString());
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
  form->ComboBox1->update();
  EXPECT_TRUE(PumpUntil([&] { return PortRows().size() == 3; })) << ::testing::PrintToString(PortRows());
}

TEST_F(PortListTest, AConnectRemembersTheStableName) {
  SetUpPorts();
  found = {Ftdi("/dev/ttyUSB0", "A1"), Uart("/dev/ttyS4")};
  form->Ports()->Start();
  fake.SetPorts({"COM1", "/dev/ttyUSB0", "/dev/ttyS4"});
  for (int index : {2, 3, 0}) {
    form->ComboBox1->setCurrentIndex(index);
    emit form->ComboBox1->activated(index);
    Click(form->Button1);
    Click(form->Button1);
  }
  fake.FailCall("Open", EBUSY);
  Click(form->Button1);
  EXPECT_EQ(remembered_names,
            (std::vector<QString>{QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"),
                                  QStringLiteral("/dev/ttyS4"), QStringLiteral("COM1")}))
      << "a failed connect remembers nothing";
}

TEST_F(PortListTest, TheBoxKeepsItsSizeTheListIsAsWideAsItsLongestRow) {
  SetUpPorts();
  found = {Ftdi("/dev/ttyUSB0", "A5XK3RJT")};
  form->Ports()->Start();
  const QSize declared = form->ComboBox1->size();
  auto* box = form->ComboBox1;
  box->setCurrentIndex(2);
  emit box->activated(2);
  EXPECT_EQ(box->size(), declared);
  // Too long for the box: its full name is the tooltip.
  EXPECT_EQ(box->toolTip(), QStringLiteral("/dev/ttyUSB0"));
  box->setCurrentIndex(0);
  emit box->activated(0);
  EXPECT_TRUE(box->toolTip().isEmpty()) << "COM1 fits";

  box->showPopup();
  const QAbstractItemView* list = box->view();
  EXPECT_TRUE(PumpUntil([&] { return list->isVisible(); }));
  const int longest =
      list->fontMetrics().horizontalAdvance(window::TComboBox::RowText(box->itemText(2), box->DescriptionOf(2)));
  EXPECT_GE(list->width(), longest) << "the longest row is cut";
  EXPECT_EQ(box->size(), declared);
  box->hidePopup();
}

// The closed box shows a short name that tells the ports apart, the item
// opened keeps its full name, and the note beside the connect button says
// what the chosen port is, for the eye and for assistive technology.
TEST_F(PortListTest, TheBoxShowsAShortNameAndTheNoteWhatThePortIs) {
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
  found = {Uart("/dev/ttyS0"), Ftdi("/dev/ttyUSB0", "A5XK3RJT")};
  devices[by_id] = "/dev/ttyUSB0";
  SetUpPorts({QString::fromStdString(by_id), "rfc2217://till-display:4001"});
  form->Ports()->Start();
  TComboBox& combo = *form->ComboBox1;
  const auto note = [this] { return form->Label3->accessibleName().toStdString(); };
  EXPECT_EQ(combo.ShownText().toStdString(), "ttyUSB0") << "a by-id name reads as its device";
  EXPECT_EQ(combo.currentText().toStdString(), by_id) << "the item opened keeps its full name";
  EXPECT_EQ(form->ComPort1->Port(), by_id);
  EXPECT_EQ(combo.toolTip().toStdString(), by_id);
  EXPECT_EQ(note(), "FTDI FT232R USB UART (A5XK3RJT), " + by_id + ", " + by_id);
  EXPECT_EQ(combo.accessibleDescription().toStdString(), "ttyUSB0: " + note());
  EXPECT_EQ(form->Label3->text().count(u'\n'), 1) << "two lines: what it is, then the name";

  const int network = combo.findText("rfc2217://till-display:4001");
  ASSERT_GE(network, 0);
  combo.setCurrentIndex(network);
  emit combo.activated(network);
  EXPECT_EQ(combo.ShownText().toStdString(), "till-display:4001");
  EXPECT_EQ(note(), "sieťový port RFC 2217, rfc2217://till-display:4001");
  EXPECT_EQ(combo.accessibleDescription().toStdString(), "till-display:4001: " + note());

  combo.setCurrentIndex(0);
  emit combo.activated(0);
  EXPECT_EQ(combo.ShownText().toStdString(), "COM1");
  EXPECT_EQ(note(), "vstavaný port, COM1 (/dev/ttyS0)");

  // The note follows the list: COM1's chip is gone from what is found.
  ASSERT_TRUE(Changed({Ftdi("/dev/ttyUSB0", "A5XK3RJT")},
                      {"COM1", "COM2", by_id + "   FTDI FT232R USB UART (A5XK3RJT), " + by_id,
                       "rfc2217://till-display:4001   sieťový port RFC 2217"}));
  EXPECT_EQ(note(), "port sa nenašiel, COM1 (/dev/ttyS0)");
}

}  // namespace
}  // namespace kalimbor::testing
