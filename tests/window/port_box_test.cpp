// The port box as Qt's combo box, on the scripted fake and a made-up set of
// ports: rows that change under what the user types, the box's size and
// the open list's width, the first paint that the search waits for, and
// the short name the closed box shows with its tooltip.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "form/port_list.h"
#include "support/found_ports.h"
#include "support/window_fixture.h"

namespace kalimbor::testing {
namespace {

using Rows = std::vector<std::string>;
using window::TComboBox;

class PortListTest : public WindowFixture {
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
  void SetUpPorts(const std::vector<std::string>& extra = {}) {
    window->Model().SetUpPorts(Source(), extra, std::nullopt, {});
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
};

TEST_F(PortListTest, AChangeLeavesWhatTheUserIsTyping) {
  SetUpPorts();
  window->Model().Ports()->Start();
  window->ComboBox1->setFocus();
  window->ComboBox1->lineEdit()->selectAll();
  Type(window->ComboBox1->lineEdit(), QStringLiteral("/dev/tty"));
  ASSERT_EQ(window->ComboBox1->ItemIndex(), -1);
  ASSERT_TRUE(Changed({Ftdi("/dev/ttyUSB0", "A1")}, {"COM1", "COM2",
                                                     "/dev/ttyUSB0   FTDI FT232R USB UART (A1), "
                                                     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"}));
  EXPECT_EQ(window->ComboBox1->lineEdit()->text(), QStringLiteral("/dev/tty"));
  EXPECT_EQ(window->ComboBox1->lineEdit()->cursorPosition(), 8);
  // The completion reaches the new row.
  Type(window->ComboBox1->lineEdit(), QStringLiteral("U"));
  EXPECT_EQ(window->ComboBox1->lineEdit()->text(), QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(window->ComboBox1->ItemIndex(), 2);
}

TEST_F(PortListTest, TheSearchWaitsForTheFirstPaint) {
  found = {Uart("/dev/ttyS4")};
  SetUpPorts();
  EXPECT_EQ(PortRows(), (Rows{"COM1", "COM2"}));
  window->ComboBox1->update();
  EXPECT_TRUE(PumpUntil([&] { return PortRows().size() == 3; })) << ::testing::PrintToString(PortRows());
}

TEST_F(PortListTest, TheBoxKeepsItsSizeTheListIsAsWideAsItsLongestRow) {
  SetUpPorts();
  found = {Ftdi("/dev/ttyUSB0", "A5XK3RJT")};
  window->Model().Ports()->Start();
  const QSize declared = window->ComboBox1->size();
  auto* box = window->ComboBox1;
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
  const int longest = list->fontMetrics().horizontalAdvance(
      window::TComboBox::RowText(box->itemText(2), QString::fromStdString(box->DescriptionOf(2))));
  EXPECT_GE(list->width(), longest) << "the longest row is cut";
  EXPECT_EQ(box->size(), declared);
  box->hidePopup();
}

// The closed box shows a short name that tells the ports apart, the item
// opened keeps its full name, which the tooltip gives where the box shows
// less; the note beside the connect button is two lines.
TEST_F(PortListTest, TheBoxShowsAShortNameAndTheNoteWhatThePortIs) {
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
  found = {Uart("/dev/ttyS0"), Ftdi("/dev/ttyUSB0", "A5XK3RJT")};
  devices[by_id] = "/dev/ttyUSB0";
  SetUpPorts({by_id, "rfc2217://till-display:4001"});
  window->Model().Ports()->Start();
  TComboBox& combo = *window->ComboBox1;
  EXPECT_EQ(combo.ShownText(), "ttyUSB0") << "a by-id name reads as its device";
  EXPECT_EQ(combo.currentText().toStdString(), by_id) << "the item opened keeps its full name";
  EXPECT_EQ(combo.toolTip().toStdString(), by_id);
  EXPECT_EQ(window->Label3->text().count(u'\n'), 1) << "two lines: what it is, then the name";
  EXPECT_EQ(combo.accessibleDescription().toStdString(), "ttyUSB0: " + window->Label3->accessibleName().toStdString());
  EXPECT_TRUE(window->Label3->text().contains(QChar(0x2026))) << "the by-id name is wider than the label";
  EXPECT_EQ(window->Label3->toolTip(), window->Label3->accessibleName()) << "the tooltip has it whole";

  const int network = combo.findText("rfc2217://till-display:4001");
  ASSERT_GE(network, 0);
  combo.setCurrentIndex(network);
  emit combo.activated(network);
  EXPECT_EQ(combo.ShownText(), "till-display:4001");
  combo.setCurrentIndex(0);
  emit combo.activated(0);
  EXPECT_EQ(combo.ShownText(), "COM1");
  EXPECT_TRUE(combo.toolTip().isEmpty()) << "COM1 fits";
  EXPECT_EQ(window->Label3->accessibleName().toStdString(), "vstavaný port, COM1 (/dev/ttyS0)");
}

}  // namespace
}  // namespace kalimbor::testing
