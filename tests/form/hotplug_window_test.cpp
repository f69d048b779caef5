// Adapters plugged in and pulled out while the window's model runs, in a private
// mount namespace whose /dev and /sys are the test's own (ctest starts it
// under `unshare -m`): the real finder, the real watch on /dev and the real
// tty backend, with pseudo-terminals behind the nodes and links. The list
// follows them, never takes away the chosen or the open row, and a port
// opens through its node like the device behind it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/platform/platform.h"
#include "form/port_list.h"
#include "support/fake_ports.h"
#include "support/form_fixture.h"
#include "support/private_mounts.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using Rows = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kFirst =
    "/dev/ttyUSB0   FTDI FT232R USB UART (A5XK3RJT), "
    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
const std::string kSecond = "/dev/ttyACM0   Arduino (Uno)";

dev_t DeviceNumber(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("no " + path);
  return info.st_rdev;
}

class HotplugTest : public FormFixture {
 protected:
  static void SetUpTestSuite() { mount_failure = MountPrivateDevAndSys(); }

  void SetUp() override {
    // Never the machine's own /dev and /sys.
    ASSERT_EQ(mount_failure, "") << "no /dev and /sys of the test's own";
    ports.emplace("/sys", "/dev");
    FormFixture::SetUp();
    form->SetUpPorts(ports::PlatformPorts(), {}, std::nullopt, {});
    form->Ports()->Start();
  }
  comm::Comm& Comm() override { return comm::platform::Ports(); }

  // Waits for the list to read `rows`, and reports how long that took.
  [[nodiscard]] ::testing::AssertionResult ShowsSoon(const Rows& rows) {
    const Clock::time_point start = Clock::now();
    if (!PumpUntil([&] { return PortRows() == rows; })) {
      return ::testing::AssertionFailure() << "the list reads " << ::testing::PrintToString(PortRows());
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::cout << "  the list followed in " << took.count() << " ms\n";
    return ::testing::AssertionSuccess();
  }
  void Choose(const std::string& name) {
    const int index = views->ComboBox1->Find(name);
    ASSERT_GE(index, 0) << name << " is not listed";
    views->ComboBox1->Pick(index);
  }

  // The FTDI adapter with its stable name, as udev makes it: the node, then
  // the link. The node is a link to `pty`: the kernel opens a
  // pseudo-terminal only through its own devpts file.
  void PlugFirst(const Pty& pty) {
    ports->AddUsbTty("ttyUSB0", "1-2",
                     {.vendor_id = "0403",
                      .product_id = "6001",
                      .manufacturer = "FTDI",
                      .product = "FT232R USB UART",
                      .serial = "A5XK3RJT"});
    ports->LinkNode("ttyUSB0", pty.slave_path());
    ports->AddSerialLink("by-id", "usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", "../../ttyUSB0");
  }
  void PullFirst() {
    ports->RemoveFromDev("serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0");
    ports->RemoveFromDev("ttyUSB0");
    ports->RemoveTty("ttyUSB0");
  }

  static inline std::string mount_failure;
  std::optional<FakePorts> ports;
};

TEST_F(HotplugTest, TheListFollowsAdaptersAndKeepsTheChosenAndTheOpenRow) {
  ASSERT_EQ(PortRows(), (Rows{"COM1", "COM2"}));

  Pty first;
  PlugFirst(first);
  ASSERT_TRUE(ShowsSoon({"COM1", "COM2", kFirst}));
  // A board with a device node of its own (listed, never opened here).
  Pty second;
  ports->AddUsbTty(
      "ttyACM0", "1-3",
      {.vendor_id = "2341", .product_id = "0043", .manufacturer = "Arduino", .product = "", .serial = "Uno"});
  ports->AddNode("ttyACM0", DeviceNumber(second.slave_path()));
  ASSERT_TRUE(ShowsSoon({"COM1", "COM2", kSecond, kFirst}));

  // Connected on the first, through its node: the frame reaches the device.
  Choose("/dev/ttyUSB0");
  Click(views->Button1);
  ASSERT_TRUE(form->ComPort1->Connected()) << ::testing::PrintToString(TakeFailures());
  Click(views->Button2);
  EXPECT_EQ(first.Receive(6), Bytes({0x00, 'T', 'e', 'x', 't', 0xFF}));

  // Pulled out while open: its row stays, the other goes on its own.
  PullFirst();
  ports->RemoveFromDev("ttyACM0");
  ports->RemoveTty("ttyACM0");
  ASSERT_TRUE(ShowsSoon({"COM1", "COM2", "/dev/ttyUSB0"}));
  EXPECT_EQ(views->ComboBox1->edit_text, "/dev/ttyUSB0");
  EXPECT_TRUE(form->ComPort1->Connected());
  first.CloseMaster();
  Click(views->Button1);
  EXPECT_FALSE(form->ComPort1->Connected()) << "the disconnect closes a device that is gone";
  TakeFailures();

  // Back as a new device under the same name: chosen still, and it opens.
  Pty again;
  PlugFirst(again);
  ASSERT_TRUE(ShowsSoon({"COM1", "COM2", kFirst}));
  EXPECT_EQ(views->ComboBox1->edit_text, "/dev/ttyUSB0");
  Click(views->Button1);
  EXPECT_TRUE(form->ComPort1->Connected()) << ::testing::PrintToString(TakeFailures());
  Click(views->Button2);
  EXPECT_EQ(again.Receive(6), Bytes({0x00, 'T', 'e', 'x', 't', 0xFF}));
  Click(views->Button1);
  EXPECT_TRUE(TakeFailures().empty());
}

}  // namespace
}  // namespace kalimbor::testing
