// The port list's rows and the ports in the user's words, from a made-up
// set of found ports and names.
#include "ports/port_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/found_ports.h"

namespace kalimbor::testing {
namespace {

using Rows = std::vector<std::string>;

TEST(PortRowsTest, DeclaredFirstThenFoundThenGivenEachOnce) {
  const std::string kFtdiRow = std::string("/dev/ttyUSB0|FTDI FT232R USB UART (A5XK3RJT), ") +
                               "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
  comm::PortInfo rfcomm;
  rfcomm.path = "/dev/rfcomm0";
  rfcomm.kind = comm::PortKind::kBluetooth;
  comm::PortInfo bare = Ftdi("/dev/ttyUSB2", "");
  bare.manufacturer.clear();
  bare.product.clear();
  bare.by_path = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  const std::vector<comm::PortInfo> found = {Uart("/dev/ttyS0"), Uart("/dev/ttyS4"), Ftdi("/dev/ttyUSB0", "A5XK3RJT"),
                                             bare, rfcomm};
  // COM1 opens the first UART; a link someone made opens the bare adapter.
  const Devices devices = {{"COM1", "/dev/ttyS0"}, {"/home/till/display", "/dev/ttyUSB2"}};
  const ports::PortSource source{
      .present_device = [&](std::string_view name) { return PresentIn(devices, found, name); },
      .facts = ports::PlatformPorts().facts};
  std::vector<std::string> rows;
  for (const ports::PortRow& row : ports::PortRows({"COM1", "COM2"}, found,
                                                   {"/dev/ttyUSB0", "/dev/pts/7", "/dev/pts/7", "/home/till/display",
                                                    "rfc2217://[::1]:2217", "socket://display:4001"},
                                                   source)) {
    rows.push_back(row.text + '|' + row.description);
  }
  EXPECT_EQ(rows, (Rows{
                      "COM1|vstavaný port",  // /dev/ttyS0 is COM1's: no row of its own
                      "COM2|",
                      "/dev/ttyS4|vstavaný port",
                      kFtdiRow,  // given as well: in its place, once
                      "/dev/rfcomm0|Bluetooth",
                      "/dev/pts/7|",  // given, and not found: no description
                      // given, and the adapter it opens has no row of its own
                      "/home/till/display|USB 0403:6001, /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                      "rfc2217://[::1]:2217|sieťový port RFC 2217",
                      "socket://display:4001|sieťový port TCP",
                  }));
}

TEST(PortRowsTest, TheStableNameIsRememberedForAFoundPath) {
  const std::vector<comm::PortInfo> found = {Ftdi("/dev/ttyUSB0", "A1"), Uart("/dev/ttyS4")};
  const ports::PortSource source{.present_device = [&](std::string_view name) { return PresentIn({}, found, name); }};
  EXPECT_EQ(ports::StableNameOf("/dev/ttyUSB0", found, source),
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
  EXPECT_EQ(ports::StableNameOf("/dev/ttyS4", found, source), "/dev/ttyS4") << "no stable name";
  EXPECT_EQ(ports::StableNameOf("COM1", found, source), "COM1") << "not found";
}

}  // namespace
}  // namespace kalimbor::testing
