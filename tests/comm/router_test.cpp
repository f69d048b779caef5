// The router between the component and the backends: each name reaches the
// backend that claims it, and the line it opens is that backend's own.
#include "comm/router.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "support/fake_comm.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;

// The two fakes differ in ports and in place, so an answer shows which backend gave it. The
// "net:b" port of `local` is a trap: its name has the first backend's prefix, so a router that
// tried the next backend after a failed open would find it there.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    network.SetPorts({"net:a"});
    network.SetPlace(comm::PortPlace::kNetwork);
    local.SetPorts({"COM1", "net:b"});
    local.SetPlace(comm::PortPlace::kBuiltIn);
  }

  FakeComm network;
  FakeComm local;
  // Order matters here: the second rule takes any name but the empty one, so placed first it would
  // claim "net:a" too. The router is declared after the fakes it points to, and so is destroyed
  // before them.
  comm::Router router{{{[](std::string_view name) { return name.starts_with("net:"); }, &network},
                       {[](std::string_view name) { return !name.empty(); }, &local}}};
};

TEST_F(RouterTest, EachNameGoesToTheFirstBackendThatClaimsIt) {
  comm::Result<std::unique_ptr<comm::Line>> net = router.Open("net:a");
  comm::Result<std::unique_ptr<comm::Line>> com = router.Open("COM1");
  ASSERT_TRUE(net.ok() && com.ok());
  // A different call on each line, so that a swapped pair would show in the logs.
  EXPECT_TRUE(com.value->SetRts(true).ok());
  EXPECT_TRUE(net.value->Purge(comm::Queues::kInput).ok());
  EXPECT_EQ(network.Log(), (Log{"Open(net:a)", "Purge(input)"}));
  EXPECT_EQ(local.Log(), (Log{"Open(COM1)", "SetRts(on)"}));

  EXPECT_EQ(router.Open("net:b").error, ENOENT) << "claimed by the first backend, which has no such port";
  EXPECT_EQ(router.Open("").error, ENOENT) << "claimed by none";
  // The two entries are those compared above, Open(COM1) and SetRts(on).
  EXPECT_EQ(local.Log().size(), 2U) << "the second backend was never asked";

  EXPECT_EQ(router.FactsOf("net:b").place, comm::PortPlace::kNetwork);
  EXPECT_EQ(router.FactsOf("COM1").place, comm::PortPlace::kBuiltIn);
  EXPECT_EQ(router.FactsOf("").place, comm::PortPlace::kOther);
  EXPECT_EQ(router.PresentDevice("COM1"), "COM1") << "the claimant's look";
  EXPECT_EQ(router.PresentDevice("net:b"), "") << "not the second backend's";
  EXPECT_EQ(router.PresentDevice(""), "");

  // Only this line is closed; `com` still holds its own, hence the one open line left in `local`.
  net.value.reset();
  EXPECT_EQ(network.Log().back(), "Close()") << "a line closes in its own backend";
  EXPECT_EQ(network.OpenLines(), 0U);
  EXPECT_EQ(local.OpenLines(), 1U);
}

}  // namespace
}  // namespace kalimbor::testing
