// --serve while its adapter is pulled out and plugged in again, in a
// private mount namespace whose /dev is the test's own (ctest starts it
// under `unshare -m`): a node in /dev stands for the adapter, with a
// pseudo-terminal behind it. The service says the port is gone, keeps its
// socket and answers with the failure, and opens the port again as soon
// as the node is back. A failed open at the start is tried again too.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/holder_client.h"
#include "support/private_mounts.h"
#include "support/program.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;

const std::string kNode = "/dev/ttyUSB9";

class ServeHotplugTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mount_failure = MountPrivateDevAndSys(); }

  void SetUp() override {
    ASSERT_EQ(mount_failure, "") << "no /dev of the test's own";
    std::string pattern = "/tmp/kalimbor-hotplug-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    runtime = pattern;
  }
  void TearDown() override {
    service.reset();
    std::filesystem::remove(kNode);
    std::filesystem::remove_all(runtime);
  }

  // The adapter plugged in: a new pty behind the node.
  void PlugIn() {
    device = std::make_unique<Pty>();
    std::filesystem::create_symlink(device->slave_path(), kNode);
  }
  // Pulled out: the node goes, the line hangs up.
  void PullOut() {
    std::filesystem::remove(kNode);
    device->CloseMaster();
  }

  void Serve() {
    service.emplace(KALIMBOR_PROGRAM, std::vector<std::string>{"--serve", "--port", kNode},
                    std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime, "LANG=C.UTF-8"});
    ASSERT_TRUE(Eventually([&] { return Listening(Socket()) || !service->Running(); }, 20s)) << service->Errors();
  }
  [[nodiscard]] std::string Socket() const { return runtime + "/kalimbor/ttyUSB9"; }
  [[nodiscard]] bool Logged(const std::string& line) {
    return Eventually([&] { return service->Errors().find(line) != std::string::npos; }, 20s);
  }
  // What reaches the device now behind the node, up to a frame's end.
  [[nodiscard]] std::string Received() const {
    std::string got;
    const std::vector<std::byte> bytes = device->Receive(64, 3000ms);
    for (const std::byte b : bytes) got += static_cast<char>(b);
    return got;
  }

  static inline std::string mount_failure;
  std::string runtime;
  std::unique_ptr<Pty> device;
  std::optional<Program> service;
};

TEST_F(ServeHotplugTest, PulledOutAndPluggedInAgainWhileServing) {
  PlugIn();
  Serve();
  ASSERT_TRUE(Logged("kalimbor: " + kNode + ": open\n")) << service->Errors();
  HolderClient before(Socket());
  EXPECT_EQ(before.Ask("pred"), "ok");
  EXPECT_EQ(device->Receive(6, 5000ms).size(), 6U);

  PullOut();
  ASSERT_TRUE(Logged("kalimbor: " + kNode + ": gone")) << service->Errors();
  HolderClient meanwhile(Socket());
  ASSERT_TRUE(meanwhile.Connected()) << "the socket stays";
  const std::optional<std::string> refused = meanwhile.Ask("medzitym");
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("error: the port " + kNode + " is gone")) << *refused;

  PlugIn();
  ASSERT_TRUE(Logged("kalimbor: " + kNode + ": open again")) << service->Errors();
  HolderClient after(Socket());
  EXPECT_EQ(after.Ask("po"), "ok");
  const std::vector<std::byte> frame = device->Receive(4, 5000ms);
  EXPECT_EQ(frame, Bytes({0x00, 'p', 'o', 0xFF})) << "on the new device behind the node";
  EXPECT_EQ(service->Stop(SIGTERM), 0) << service->Errors();
}

TEST_F(ServeHotplugTest, AFailedOpenAtTheStartIsTriedAgain) {
  Serve();
  ASSERT_TRUE(service->Running()) << service->Errors();
  ASSERT_TRUE(Logged("kalimbor: " + kNode + ": Unable to open com port (win error code: 2)")) << service->Errors();
  HolderClient early(Socket());
  const std::optional<std::string> refused = early.Ask("skoro");
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("error: Unable to open com port (win error code: 2)")) << *refused;

  PlugIn();
  ASSERT_TRUE(Logged("kalimbor: " + kNode + ": open\n")) << service->Errors();
  HolderClient later(Socket());
  EXPECT_EQ(later.Ask("teraz"), "ok");
  EXPECT_EQ(device->Receive(7, 5000ms).size(), 7U);
}

}  // namespace
}  // namespace kalimbor::testing
