// The port box's short names: short enough for the box, and never the same
// for two rows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "form/port_names.h"

namespace kalimbor::form {
namespace {

TEST(PortNames, ShortNamesTellThePortsApart) {
  const std::map<std::string, std::string> devices = {
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", "/dev/ttyUSB0"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/ttyACM0", "/dev/ttyACM0"},
      {"/home/till/display", "/dev/ttyUSB1"}};
  const PresentDevice present = [&devices](std::string_view name) {
    const auto found = devices.find(std::string(name));
    return found == devices.end() ? std::string() : found->second;
  };
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"COM1", "COM1"},
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", "ttyUSB0"},
      {"/dev/serial/by-id/usb-Prolific-if00-port0", "usb-Prolific-if00-port0"},  // not there: its own last part
      {"/home/till/display", "display"},  // a link of the user's own: the name the user gave it
      {"rfc2217://till-display:4001", "till-display:4001"},
      {"socket://[fe80::2]:4002", "[fe80::2]:4002"},
      {"", ""},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortPortName(c.name, present), c.shown) << c.name;

  // A by-id name and its ttyUSB side by side (both given on the command
  // line) would read alike: both show their full names.
  const std::vector<std::string> rows = {
      "COM1",         "/dev/ttyUSB0",       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0",
      "/dev/ttyACM0", "/tmp/links/ttyACM0", "rfc2217://till-display:4001"};
  const auto shown = ShortPortNames(rows, present);
  EXPECT_EQ(shown.at("COM1"), "COM1");
  EXPECT_EQ(shown.at("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(shown.at("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0"),
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0");
  EXPECT_EQ(shown.at("/dev/ttyACM0"), "/dev/ttyACM0");
  EXPECT_EQ(shown.at("/tmp/links/ttyACM0"), "/tmp/links/ttyACM0");
  EXPECT_EQ(shown.at("rfc2217://till-display:4001"), "till-display:4001");
}

}  // namespace
}  // namespace kalimbor::form
