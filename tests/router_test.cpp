// The router between the component and the backends: each path reaches the
// backend that claims it, under a handle of the router's own.
#include "comm/router.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "support/fake_comm.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;

// The fakes record the calls that reach them, so a test sees from the two logs which backend the
// router chose.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    network.SetDevices({"net:a"});
    // "net:b" sits in the second backend although the first claims every "net:" path: a router
    // that fell through to a later backend after a failed open would find it here.
    local.SetDevices({R"(\\.\COM1)", "net:b"});
  }

  // Both fakes are declared ahead of the router, which holds their addresses, so they are built
  // before it and destroyed after it.
  FakeComm network;
  FakeComm local;
  // Order decides: "net:a" satisfies both claims and must go to the first, while the empty path
  // satisfies neither.
  comm::Router router{{{[](std::string_view path) { return path.starts_with("net:"); }, &network},
                       {[](std::string_view path) { return !path.empty(); }, &local}}};
};

TEST_F(RouterTest, EachPathGoesToTheFirstBackendThatClaimsIt) {
  const comm::Result<comm::Handle> net = router.CreateFileA("net:a");
  const comm::Result<comm::Handle> com = router.CreateFileA(R"(\\.\COM1)");
  ASSERT_TRUE(net.ok() && com.ok());
  EXPECT_NE(net.value, com.value) << "both backends number their handles from 1";
  EXPECT_TRUE(router.EscapeCommFunction(com.value, comm::EscapeFunction::kSetRts).ok());
  EXPECT_TRUE(router.PurgeComm(net.value, comm::kPurgeRxClear).ok());
  EXPECT_EQ(network.Log(), (Log{"CreateFileA(net:a)", "PurgeComm(RXCLEAR)"}));
  EXPECT_EQ(local.Log(), (Log{R"(CreateFileA(\\.\COM1))", "EscapeCommFunction(SETRTS)"}));

  EXPECT_EQ(router.CreateFileA("net:b").error, ENOENT) << "claimed by the first backend, which has no such device";
  EXPECT_EQ(router.CreateFileA("").error, ENOENT) << "claimed by none";
  // The two entries are the open and the SETRTS call checked above.
  EXPECT_EQ(local.Log().size(), 2U) << "the second backend was never asked";
}

TEST_F(RouterTest, ClosedAndUnknownHandlesReachNoBackend) {
  const comm::Result<comm::Handle> com = router.CreateFileA(R"(\\.\COM1)");
  ASSERT_TRUE(com.ok());
  router.CloseHandle(com.value);
  router.CloseHandle(com.value);
  local.ClearLog();
  // A closed handle, zero, the invalid value and a number never given out must all be refused
  // alike.
  for (const comm::Handle handle : {com.value, comm::Handle{0}, comm::kInvalidHandle, comm::Handle{99}}) {
    EXPECT_EQ(router.SetCommMask(handle, 0).error, EBADF);
    EXPECT_EQ(router.WriteFile(handle, {}).error, EBADF);
    EXPECT_EQ(router.CreateWaitStop(handle).error, EBADF);
  }
  EXPECT_TRUE(local.Log().empty());
  EXPECT_EQ(local.OpenHandles(), 0U) << "closed once, in its backend";
}

TEST_F(RouterTest, EventWaitPassesTheBackendsOwnStop) {
  const comm::Result<comm::Handle> com = router.CreateFileA(R"(\\.\COM1)");
  ASSERT_TRUE(com.ok());
  ASSERT_TRUE(router.SetCommMask(com.value, comm::kEvDsr).ok());
  const comm::Result<std::shared_ptr<comm::WaitStop>> stop = router.CreateWaitStop(com.value);
  ASSERT_TRUE(stop.ok());
  // The DSR change comes after the mask is set and before the wait, so a wait on this single
  // thread finds an event instead of blocking.
  local.SetModemStatus(comm::kMsDsrOn);
  const comm::WaitResult waited = router.WaitCommEvent(com.value, *stop.value);
  EXPECT_EQ(waited.outcome, comm::WaitOutcome::kEvents);
  EXPECT_EQ(waited.events, comm::kEvDsr);
  // The stop is set before the second wait for the same reason: nothing else could end it.
  stop.value->Set();
  EXPECT_EQ(router.WaitCommEvent(com.value, *stop.value).outcome, comm::WaitOutcome::kStopped);
  router.CloseHandle(com.value);
}

}  // namespace
}  // namespace kalimbor::testing
