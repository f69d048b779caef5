// The real program given a port as the window's box shows it, in a private
// mount namespace whose /dev is the test's own (ctest starts it under
// `unshare -m`): /dev/ttyUSB0, a pseudo-terminal's node bound there, plays
// the adapter, with its by-id name beside it. Each short name the box shows for them is the
// port it means, and a network port written without its scheme is a usage
// error that says how to write it.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "comm/platform/platform.h"
#include "form/port_names.h"
#include "support/private_mounts.h"
#include "support/program.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNode = "/dev/ttyUSB0";
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";

class PortNamesProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mount_failure = MountPrivateDevAndSys(); }

  void SetUp() override {
    ASSERT_EQ(mount_failure, "") << "no /dev of the test's own";
    std::string pattern = "/tmp/kalimbor-port-names-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    // The pty's own node bound over /dev/ttyUSB0: a device file there, as
    // the kernel makes one (a node made with mknod would not open a pty).
    { const std::ofstream mount_point(kNode); }
    ASSERT_EQ(::mount(device.slave_path().c_str(), kNode.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::generic_category().message(errno);
    std::filesystem::create_directories("/dev/serial/by-id");
    std::filesystem::create_symlink("../../ttyUSB0", kById);
  }
  void TearDown() override {
    std::filesystem::remove_all("/dev/serial");
    ::umount2(kNode.c_str(), MNT_DETACH);
    std::filesystem::remove(kNode);
    std::filesystem::remove_all(home);
  }

  // `kalimbor --send TEXT --port PORT`: its exit code and standard error.
  std::pair<std::optional<int>, std::string> Send(const std::string& text, const std::string& port) {
    Program program(KALIMBOR_PROGRAM, {"--send", text, "--port", port},
                    {"XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home, "LANG=C.UTF-8"});
    const std::optional<int> code = program.Wait(20s);
    return {code, program.Errors()};
  }
  [[nodiscard]] std::string Received(std::size_t count) const {
    std::string got;
    for (const std::byte b : device.Receive(count, 5000ms)) got += static_cast<char>(b);
    return got;
  }

  static inline std::string mount_failure;
  Pty device;
  std::string home;
};

TEST_F(PortNamesProgramTest, EachShortNameOfTheBoxIsThePortItMeans) {
  // What the box shows for the node and for its by-id name, as the window
  // makes it.
  for (const std::string& full : {kNode, kById}) {
    const std::string shown =
        form::ShortPortName(full, [](std::string_view port) { return comm::platform::Ports().PresentDevice(port); });
    SCOPED_TRACE(::testing::Message() << full << " shows as " << shown);
    EXPECT_EQ(shown, "ttyUSB0");
    const auto [code, errors] = Send("Otvorené", shown);
    EXPECT_EQ(code, 0) << errors;
    EXPECT_EQ(Received(10), std::string("\0Otvoren\xE9\xFF", 10));
  }
  // A by-id name whose adapter is out shows its last part, and means it.
  const std::string absent = "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0";
  const std::string shown =
      form::ShortPortName(absent, [](std::string_view port) { return comm::platform::Ports().PresentDevice(port); });
  const auto [code, errors] = Send("x", shown);
  EXPECT_EQ(code, 1) << errors;
  EXPECT_NE(errors.find("kalimbor: " + absent + ": Unable to open com port (win error code: 2)"), std::string::npos)
      << errors;
  // The stable name's last part while the adapter is in.
  const auto [by_id_code, by_id_errors] = Send("Z", "usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0");
  EXPECT_EQ(by_id_code, 0) << by_id_errors;
  EXPECT_EQ(Received(3), std::string("\0Z\xFF", 3));
}

TEST_F(PortNamesProgramTest, ANetworkPortWithoutItsSchemeIsAUsageError) {
  const std::string shown = form::ShortPortName("rfc2217://till-display:4001", {});
  for (const std::string& name : {std::string("127.0.0.1:4001"), shown}) {
    SCOPED_TRACE(name);
    const auto [code, errors] = Send("x", name);
    EXPECT_EQ(code, 2) << errors;
    std::string said = "kalimbor: --port ";
    said.append(name).append(" names no port: for a port on the network write rfc2217://").append(name);
    said.append(" (telnet, RFC 2217) or socket://").append(name).append(" (raw TCP)");
    EXPECT_EQ(errors.substr(0, errors.find('\n')), said);
    EXPECT_NE(errors.find("Usage: kalimbor [options]"), std::string::npos) << errors;
  }
  EXPECT_EQ(device.ReceiveUntilQuiet(100ms).size(), 0U) << "nothing reached the line";
}

}  // namespace
}  // namespace kalimbor::testing
