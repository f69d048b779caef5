// The port finder on made-up sysfs and /dev trees: which ttys are ports,
// what it tells of them, and that nothing it reads can hang it or break a
// line of its output. Nodes are links to pseudo-terminal slaves, so each
// port is a distinct character device.
#include "comm/posix/port_finder.h"

#include <array>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_ports.h"
#include "support/pty.h"

namespace kalimbor::comm {

void PrintTo(PortKind kind, std::ostream* out) {
  constexpr std::array<const char*, 4> kNames{"built-in", "usb", "bluetooth", "other"};
  *out << kNames.at(static_cast<std::size_t>(kind));
}

void PrintTo(const PortInfo& port, std::ostream* out) {
  *out << "{" << port.path << " ";
  PrintTo(port.kind, out);
  *out << " '" << port.manufacturer << "' '" << port.product << "' '" << port.serial_number << "' " << port.vendor_id
       << ":" << port.product_id << " by-id '" << port.by_id << "' by-path '" << port.by_path << "'}";
}

}  // namespace kalimbor::comm

namespace kalimbor::testing {
namespace {

using comm::PortInfo;
using comm::PortKind;
using comm::posix::FinderRoots;
using comm::posix::FindPorts;
using Kind = FakeAttribute::Kind;

// A made-up tree whose nodes open like ports.
class FakeMachine {
 public:
  std::string Node(std::string_view name) { return tree_.LinkNode(name, ptys_.emplace_back().slave_path()); }
  [[nodiscard]] std::vector<PortInfo> Find() const { return FindPorts(FinderRoots{tree_.sys(), tree_.dev()}); }
  FakePorts& tree() { return tree_; }
  [[nodiscard]] const std::string& dev() const { return tree_.dev(); }

 private:
  FakePorts tree_;
  std::deque<Pty> ptys_;
};

const FakeUsbDevice kFt232{.vendor_id = "0403",
                           .product_id = "6001",
                           .manufacturer = "FTDI",
                           .product = "FT232R USB UART",
                           .serial = "A5XK3RJT"};

// One machine with every sort of tty; the comment at each says why it is
// in the list or not.
TEST(PortFinderTest, FindsThePortsOfAMachineAndWhatTheyAre) {
  FakeMachine machine;
  FakePorts& tree = machine.tree();
  const std::string by_id = machine.dev() + "/serial/by-id/";
  const std::string by_path = machine.dev() + "/serial/by-path/";

  // UARTs: the 8250 driver's ttyS are in only with a real type.
  tree.AddTty({.name = "ttyS2",
               .device = "pnp0/00:04/00:04:0/00:04:0.0",
               .subsystem = "serial-base",
               .attributes = {{"type", "4\n"}}});
  tree.AddTty({.name = "ttyS10",
               .device = "pci0000:00/0000:00:16.3/0000:00:16.3:0/0000:00:16.3:0.0",
               .subsystem = "serial-base",
               .attributes = {{"type", "4\n"}}});
  tree.AddTty({.name = "ttyS3",  // a ghost: PORT_UNKNOWN
               .device = "platform/serial8250/serial8250:0/serial8250:0.3",
               .subsystem = "serial-base",
               .attributes = {{"type", "0\n"}}});
  tree.AddTty({.name = "ttyS4", .device = "platform/serial8250/serial8250:0/serial8250:0.4"});  // no type
  tree.AddTty({.name = "ttyS5",
               .device = "platform/serial8250/serial8250:0/serial8250:0.5",
               .attributes = {{"type", "4 UART\n"}}});
  tree.AddTty({.name = "ttyS6",
               .device = "platform/serial8250/serial8250:0/serial8250:0.6",
               .attributes = {{"type", "", Kind::kFifo}}});
  for (const char* name : {"ttyS2", "ttyS10", "ttyS3", "ttyS4", "ttyS5", "ttyS6"}) machine.Node(name);
  // A UART whose class entry is a directory, not a link.
  tree.AddTty(
      {.name = "ttyAMA0", .device = "platform/fe201000.serial", .subsystem = "amba", .entry_is_directory = true});
  machine.Node("ttyAMA0");

  // An FTDI adapter with its stable names; of two by-id names the first.
  tree.AddUsbTty("ttyUSB0", "1-1", kFt232);
  machine.Node("ttyUSB0");
  tree.AddSerialLink("by-id", "usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", "../../ttyUSB0");
  tree.AddSerialLink("by-id", "usb-FTDI_FT232R_USB_UART_A5XK3RJT-port0", "../../ttyUSB0");
  tree.AddSerialLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
  // Two identical adapters without a serial number: udev's by-id name for
  // them is one, and leads to the one it saw last; by-path tells them apart.
  FakeUsbDevice no_serial = kFt232;
  no_serial.serial.clear();
  tree.AddUsbTty("ttyUSB1", "1-3", no_serial);
  tree.AddUsbTty("ttyUSB2", "1-4", no_serial);
  machine.Node("ttyUSB1");
  machine.Node("ttyUSB2");
  tree.AddSerialLink("by-id", "usb-FTDI_FT232R_USB_UART-if00-port0", "../../ttyUSB2");
  tree.AddSerialLink("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0", "../../ttyUSB1");
  tree.AddSerialLink("by-path", "pci-0000:00:14.0-usb-0:4:1.0-port0", "../../ttyUSB2");
  // A two-port adapter: one USB device, two interfaces, the same facts;
  // by-id tells them apart.
  const FakeUsbDevice ft2232{.vendor_id = "0403",
                             .product_id = "6010",
                             .manufacturer = "FTDI",
                             .product = "Dual RS232-HS",
                             .serial = "FT9XYZ01"};
  tree.AddUsbTty("ttyUSB10", "1-5", ft2232, 0);
  tree.AddUsbTty("ttyUSB11", "1-5", ft2232, 1);
  machine.Node("ttyUSB10");
  machine.Node("ttyUSB11");
  tree.AddSerialLink("by-id", "usb-FTDI_Dual_RS232-HS_FT9XYZ01-if00-port0", "../../ttyUSB10");
  tree.AddSerialLink("by-id", "usb-FTDI_Dual_RS232-HS_FT9XYZ01-if01-port0", "../../ttyUSB11");
  // A CDC-ACM board: its device is the interface, the facts one level up.
  // A by-id name that cannot be printed on one line is passed over, and
  // one that leads nowhere changes nothing.
  tree.AddUsbTty("ttyACM0", "2-1",
                 {.vendor_id = "2341",
                  .product_id = "0043",
                  .manufacturer = "Arduino (www.arduino.cc)",
                  .product = "",
                  .serial = "8573531373335190E0F1"});
  machine.Node("ttyACM0");
  tree.AddSerialLink("by-id", "bad\nname", "../../ttyACM0");
  tree.AddSerialLink("by-id", "usb-Arduino__www.arduino.cc__8573531373335190E0F1-if00", "../../ttyACM0");
  tree.AddSerialLink("by-id", "usb-gone-if00-port0", "../../ttyUSB7");
  // RFCOMM: no device behind it, yet a port.
  tree.AddTty({.name = "rfcomm0"});
  machine.Node("rfcomm0");
  // A console: no device, no port.
  tree.AddTty({.name = "tty1"});
  machine.Node("tty1");
  // In sysfs, but its node is not made yet, or is no character device.
  tree.AddUsbTty("ttyUSB9", "1-9", kFt232);
  tree.AddUsbTty("ttyUSB8", "1-8", kFt232);
  tree.LinkNode("ttyUSB8", machine.dev());
  // Attributes no device should have: a directory, a FIFO (which must not
  // hang the finder), 10 KB, and an id that is no hex number.
  tree.AddUsbTty("ttyUSB5", "1-6", {.vendor_id = "0403", .product_id = "60\x01"});
  tree.AddDevice("pci0000:00/0000:00:14.0/usb1/1-6", {{"manufacturer", "", Kind::kDirectory},
                                                      {"product", "", Kind::kFifo},
                                                      {"serial", std::string(10240, 'A') + "\n"}});
  machine.Node("ttyUSB5");
  // A tty of some other bus.
  tree.AddTty({.name = "ttyGS0", .device = "platform/dummy_udc.0/gadget.0", .subsystem = "gadget"});
  machine.Node("ttyGS0");

  const std::string& dev = machine.dev();
  const std::vector<PortInfo> expected{
      {.path = dev + "/rfcomm0", .kind = PortKind::kBluetooth},
      {.path = dev + "/ttyACM0",
       .kind = PortKind::kUsb,
       .manufacturer = "Arduino (www.arduino.cc)",
       .serial_number = "8573531373335190E0F1",
       .vendor_id = "2341",
       .product_id = "0043",
       .by_id = by_id + "usb-Arduino__www.arduino.cc__8573531373335190E0F1-if00"},
      {.path = dev + "/ttyAMA0", .kind = PortKind::kBuiltIn},
      {.path = dev + "/ttyGS0", .kind = PortKind::kOther},
      {.path = dev + "/ttyS2", .kind = PortKind::kBuiltIn},
      {.path = dev + "/ttyS10", .kind = PortKind::kBuiltIn},
      {.path = dev + "/ttyUSB0",
       .kind = PortKind::kUsb,
       .manufacturer = "FTDI",
       .product = "FT232R USB UART",
       .serial_number = "A5XK3RJT",
       .vendor_id = "0403",
       .product_id = "6001",
       .by_id = by_id + "usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0",
       .by_path = by_path + "pci-0000:00:14.0-usb-0:1:1.0-port0"},
      {.path = dev + "/ttyUSB1",
       .kind = PortKind::kUsb,
       .manufacturer = "FTDI",
       .product = "FT232R USB UART",
       .vendor_id = "0403",
       .product_id = "6001",
       .by_path = by_path + "pci-0000:00:14.0-usb-0:3:1.0-port0"},
      {.path = dev + "/ttyUSB2",
       .kind = PortKind::kUsb,
       .manufacturer = "FTDI",
       .product = "FT232R USB UART",
       .vendor_id = "0403",
       .product_id = "6001",
       .by_id = by_id + "usb-FTDI_FT232R_USB_UART-if00-port0",
       .by_path = by_path + "pci-0000:00:14.0-usb-0:4:1.0-port0"},
      {.path = dev + "/ttyUSB5", .kind = PortKind::kUsb, .serial_number = std::string(256, 'A'), .vendor_id = "0403"},
      {.path = dev + "/ttyUSB10",
       .kind = PortKind::kUsb,
       .manufacturer = "FTDI",
       .product = "Dual RS232-HS",
       .serial_number = "FT9XYZ01",
       .vendor_id = "0403",
       .product_id = "6010",
       .by_id = by_id + "usb-FTDI_Dual_RS232-HS_FT9XYZ01-if00-port0"},
      {.path = dev + "/ttyUSB11",
       .kind = PortKind::kUsb,
       .manufacturer = "FTDI",
       .product = "Dual RS232-HS",
       .serial_number = "FT9XYZ01",
       .vendor_id = "0403",
       .product_id = "6010",
       .by_id = by_id + "usb-FTDI_Dual_RS232-HS_FT9XYZ01-if01-port0"},
  };
  EXPECT_EQ(machine.Find(), expected);
}

TEST(PortFinderTest, TellsTheKindFromTheNameAndTheBus) {
  struct Case {
    std::string name;
    std::string subsystem;  // empty: no link
    PortKind kind;
  };
  const auto cases = std::to_array<Case>({
      {"ttyUSB0", "usb-serial", PortKind::kUsb},
      {"ttyACM0", "usb", PortKind::kUsb},
      {"ttyXRUSB0", "usb", PortKind::kUsb},
      {"ttyHS0", "usb", PortKind::kUsb},  // a USB modem (hso)
      {"ttyUSB0", "", PortKind::kUsb},
      {"ttyHS0", "platform", PortKind::kBuiltIn},  // a high-speed UART
      {"ttyAMA0", "amba", PortKind::kBuiltIn},
      {"ttyMFD0", "pci", PortKind::kBuiltIn},
      {"ttyPS0", "acpi", PortKind::kBuiltIn},
      {"ttyX0", "pnp", PortKind::kBuiltIn},
      {"ttyMSM0", "", PortKind::kBuiltIn},
      {"ttyTHS1", "", PortKind::kBuiltIn},
      {"ttySAC0", "", PortKind::kBuiltIn},
      {"ttymxc0", "", PortKind::kBuiltIn},
      {"ttyO0", "", PortKind::kBuiltIn},
      {"ttyGS0", "", PortKind::kOther},
      {"ttyGS0", "gadget", PortKind::kOther},
      {"rfcomm1", "", PortKind::kBluetooth},
  });
  for (const Case& c : cases) {
    FakeMachine machine;
    machine.tree().AddTty({.name = c.name, .device = "some/device", .subsystem = c.subsystem});
    machine.Node(c.name);
    const std::vector<PortInfo> found = machine.Find();
    ASSERT_EQ(found.size(), 1U) << c.name << " on '" << c.subsystem << "'";
    EXPECT_EQ(found[0].kind, c.kind) << c.name << " on '" << c.subsystem << "'";
  }
}

// Every value is cut to 256 bytes and printable on one line: the program
// prints "path<TAB>description" lines.
TEST(PortFinderTest, MakesEveryValuePrintableOnOneLine) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const auto cases = std::to_array<Case>({
      {"FT232R USB UART\n", "FT232R USB UART"},
      {"  padded  \r\n\t ", "  padded"},
      {"line\nbreak\n", "line?break"},
      {"tab\there", "tab?here"},
      {"\x1b[31mred", "?[31mred"},
      {"del\x7f", "del?"},
      {"Prevodn\xc3\xadk \xe2\x82\xac \xf0\x9f\x98\x80", "Prevodn\xc3\xadk \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"C1 \xc2\x9b"
       "31m",
       "C1 ?31m"},
      {"\xff\xfe", "??"},
      {"\xc3\x28", "?("},
      {"\xc0\xaf overlong", "?? overlong"},
      {"\xed\xa0\x80 surrogate", "??? surrogate"},
      {"\xf4\x90\x80\x80 too high", "???? too high"},
      {"cut \xe2\x82", "cut ??"},  // short, so not cut by the limit: broken
      {std::string(10240, 'A'), std::string(256, 'A')},
      {std::string(255, 'A') + "\xc3\xa9", std::string(255, 'A')},  // the limit splits the last character
      {std::string(254, 'A') + "\xc3\xa9", std::string(254, 'A') + "\xc3\xa9"},
  });
  for (const Case& c : cases) {
    FakeMachine machine;
    machine.tree().AddUsbTty("ttyUSB0", "1-1", {.vendor_id = "0403"});
    machine.tree().AddDevice("pci0000:00/0000:00:14.0/usb1/1-1", {{"product", c.raw}});
    machine.Node("ttyUSB0");
    const std::vector<PortInfo> found = machine.Find();
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].product, c.shown) << "'" << c.raw << "'";
  }
}

TEST(PortFinderTest, FindsNothingWhereThereIsNoTree) {
  EXPECT_TRUE(FindPorts(FinderRoots{"/nonexistent/sys", "/nonexistent/dev"}).empty());
  FakeMachine machine;  // an empty class/tty
  EXPECT_TRUE(machine.Find().empty());
}

}  // namespace
}  // namespace kalimbor::testing
