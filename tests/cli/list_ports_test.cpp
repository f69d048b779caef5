// --list-ports prints the window's list: the same rows in the same order,
// each by the name --port takes for it ("COM1", not /dev/ttyS0), COM2
// included, with the description the open list shows beside it. The window
// and the list are made from one made-up machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/list_ports.h"
#include "form/port_list.h"
#include "support/form_fixture.h"
#include "support/found_ports.h"

namespace kalimbor::testing {
namespace {

class ListPortsTest : public FormFixture {};

// The lines --list-ports prints, each as the window's drop-down shows a row.
std::vector<std::string> Listed(const std::vector<comm::PortInfo>& found, const cli::PresentDevice& present) {
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::tmpfile(), &std::fclose);
  EXPECT_EQ(cli::ListPorts(found, present, out.get()), 0);
  std::rewind(out.get());
  std::vector<std::string> rows;
  std::string line;
  for (int c = std::fgetc(out.get()); c != EOF; c = std::fgetc(out.get())) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    const std::size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    rows.push_back(form::PortRowText(line.substr(0, tab), line.substr(tab + 1)));
    line.clear();
  }
  EXPECT_TRUE(line.empty()) << "an unended line: " << line;
  return rows;
}

TEST_F(ListPortsTest, TheWindowsListByTheNamesPortTakes) {
  // A machine with one built-in UART behind COM1, none behind COM2, and two
  // adapters, one by its by-id name in /dev/serial.
  std::vector<comm::PortInfo> found = {Uart("/dev/ttyS0"), Ftdi("/dev/ttyUSB0", "A5XK3RJT"), Ftdi("/dev/ttyUSB1", "")};
  const Devices devices = {{"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"}};
  const auto present = [&](std::string_view name) { return PresentIn(devices, found, name); };
  form->SetUpPorts({.find = [&] { return found; }, .present_device = present}, {}, std::nullopt,
                   [](const std::string&) {});
  form->Ports()->Start();
  ASSERT_EQ(PortRows().size(), 4U) << ::testing::PrintToString(PortRows());

  EXPECT_EQ(Listed(found, present), PortRows());
  EXPECT_EQ(Listed(found, present),
            (std::vector<std::string>{"COM1   vstavaný port", "COM2",
                                      "/dev/ttyUSB0   FTDI FT232R USB UART (A5XK3RJT), "
                                      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0",
                                      "/dev/ttyUSB1   FTDI FT232R USB UART"}));
}

}  // namespace
}  // namespace kalimbor::testing
