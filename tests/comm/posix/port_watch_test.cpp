// The watch on /dev and the platform's finder, on the real roots of a
// mount namespace of the test's own, whose /dev and /sys are tmpfs
// (support/private_mounts.h; ctest starts this under `unshare -m`).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/platform/platform.h"
#include "comm/posix/dev_watch.h"
#include "support/fake_ports.h"
#include "support/private_mounts.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PortWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string failure = MountPrivateDevAndSys();
    ASSERT_EQ(failure, "");
    // Each test starts without the ports and folders an earlier one made.
    for (const char* made : {"/dev/serial", "/dev/.staging", "/dev/ttyUSB0", "/dev/ttyACM0", "/sys/class/tty"}) {
      std::filesystem::remove_all(made);
    }
    std::filesystem::create_directory("/sys/class/tty");
  }
};

// Whether `fd` becomes readable within `limit`.
bool Readable(int fd, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    return polled > 0;
  }
}

std::unique_ptr<comm::PortWatch> MakeWatch() {
  comm::Result<std::unique_ptr<comm::PortWatch>> watch = comm::platform::CreatePortWatch();
  EXPECT_EQ(watch.error, 0);
  return std::move(watch.value);
}

// The ports found, each as its path and its stable names.
std::vector<std::string> Found() {
  std::vector<std::string> found;
  for (const comm::PortInfo& port : comm::platform::FindPorts()) {
    found.push_back(port.path + " " + port.by_id + " " + port.by_path);
  }
  return found;
}

void MakeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

TEST_F(PortWatchTest, WakesNobodyWhileNoPortComesOrGoes) {
  FakePorts ports("/sys", "/dev");
  std::filesystem::create_directories("/dev/serial/by-id");
  std::filesystem::create_directories("/dev/serial/by-path");
  const std::unique_ptr<comm::PortWatch> watch = MakeWatch();
  ASSERT_NE(watch, nullptr);
  // Traffic on device files that stay where they are is no change.
  Pty pty;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ASSERT_EQ(::write(null, "x", 1), 1);
  ::close(null);
  ASSERT_TRUE(pty.Send(Bytes({0x41})));
  EXPECT_FALSE(Readable(watch->NativeHandle(), 300ms));
}

TEST_F(PortWatchTest, RefusesARootThatCannotBeWatched) {
  EXPECT_EQ(comm::posix::CreateDevWatch("/nonexistent/dev").error, ENOENT);
}

// Ports coming and going as the kernel and udev make them: each change
// wakes the watch within the time allowed, one Consume takes all of it, and
// the platform's finder then sees what changed.
TEST_F(PortWatchTest, FollowsPortsAndTheirStableNames) {
  FakePorts ports("/sys", "/dev");
  ports.AddUsbTty("ttyUSB0", "1-1", {.vendor_id = "0403", .product_id = "6001", .serial = "A5XK3RJT"});
  ports.AddUsbTty("ttyACM0", "2-1", {.vendor_id = "2341", .product_id = "0043"});
  Pty adapter;
  Pty board;
  struct stat adapter_slave {};
  ASSERT_EQ(::stat(adapter.slave_path().c_str(), &adapter_slave), 0);
  // udev's way of making a link: under another name, then renamed into place.
  MakeDirectory("/dev/.staging");
  ASSERT_EQ(::symlink("../../ttyACM0", "/dev/.staging/pci-0000:00:14.0-usb-0:2:1.0"), 0);

  const std::unique_ptr<comm::PortWatch> watch = MakeWatch();
  ASSERT_NE(watch, nullptr);
  const int fd = watch->NativeHandle();
  EXPECT_EQ(Found(), std::vector<std::string>{});  // in sysfs, but no nodes yet

  const std::string by_id = "/dev/serial/by-id/usb-FTDI_A5XK3RJT-if00-port0";
  const std::string by_path = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> found;
  };
  const std::vector<Step> steps{
      {"a node made", [&] { ports.AddNode("ttyUSB0", adapter_slave.st_rdev); }, {"/dev/ttyUSB0  "}},
      {"a link to a tty made in /dev",
       [&] { ports.LinkNode("ttyACM0", board.slave_path()); },
       {"/dev/ttyACM0  ", "/dev/ttyUSB0  "}},
      {"/dev/serial made", [] { MakeDirectory("/dev/serial"); }, {"/dev/ttyACM0  ", "/dev/ttyUSB0  "}},
      {"/dev/serial/by-id made later",
       [] { MakeDirectory("/dev/serial/by-id"); },
       {"/dev/ttyACM0  ", "/dev/ttyUSB0  "}},
      {"a by-id link made",
       [&] { ports.AddSerialLink("by-id", "usb-FTDI_A5XK3RJT-if00-port0", "../../ttyUSB0"); },
       {"/dev/ttyACM0  ", "/dev/ttyUSB0 " + by_id + " "}},
      {"/dev/serial/by-path made",
       [] { MakeDirectory("/dev/serial/by-path"); },
       {"/dev/ttyACM0  ", "/dev/ttyUSB0 " + by_id + " "}},
      {"a by-path link renamed into place",
       [&] {
         ASSERT_EQ(::rename(("/dev/.staging/" + by_path.substr(by_path.rfind('/') + 1)).c_str(), by_path.c_str()), 0);
       },
       {"/dev/ttyACM0  " + by_path, "/dev/ttyUSB0 " + by_id + " "}},
      {"a node removed",
       [&] {
         ports.RemoveFromDev("ttyUSB0");
         ports.RemoveTty("ttyUSB0");
       },
       {"/dev/ttyACM0  " + by_path}},
      {"/dev/serial removed and made again",
       [&] {
         ports.RemoveFromDev("serial");
         std::filesystem::create_directories("/dev/serial/by-id");
       },
       {"/dev/ttyACM0  "}},
      {"a by-id link made in the new folder",
       [&] { ports.AddSerialLink("by-id", "usb-Arduino-if00", "../../ttyACM0"); },
       {"/dev/ttyACM0 /dev/serial/by-id/usb-Arduino-if00 "}},
  };
  for (const Step& step : steps) {
    step.change();
    ASSERT_TRUE(Readable(fd, kPatience)) << step.what;
    watch->Consume();
    EXPECT_FALSE(Readable(fd, 0ms)) << step.what << ": left pending";
    EXPECT_EQ(Found(), step.found) << step.what;
  }

  // The stable name opens the device it leads to.
  const comm::Result<std::unique_ptr<comm::Line>> opened =
      comm::platform::Ports().Open("/dev/serial/by-id/usb-Arduino-if00");
  ASSERT_EQ(opened.error, 0);
}

}  // namespace
}  // namespace kalimbor::testing
