// Thread contracts are checked in debug builds: a call on the wrong thread
// ends the program with a message that names it.
#include "base/thread_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "catalogue/catalogue.h"
#include "serial/comport.h"
#include "support/fake_comm.h"

namespace kalimbor::testing {
namespace {

// Joins before it returns, so a call may capture the caller's locals by reference, and its effects
// are complete when the next statement runs.
template <typename Call>
void OnAnotherThread(Call call) {
  std::thread(call).join();
}

class ThreadContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the checks a call on the wrong thread does not end the program, and each
    // EXPECT_DEATH below would fail.
    if (!base::kThreadChecks) GTEST_SKIP() << "thread contracts are checked in debug builds only";
    // This style runs the test binary afresh for the dying statement instead of only forking,
    // which matters here because the statements start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ThreadContract, TheOwningThreadPassesAndAnAssignedCopyBelongsToItsMaker) {
  const base::ThreadCheck check;
  check.Check("own thread");
  base::ThreadCheck assigned;
  // `assigned` is made on the test's thread but assigned to on the other one. The owner becomes
  // the thread that assigns, neither the one that made `assigned` nor the owner of `check`, so the
  // check inside passes and the same object then dies on the test's thread.
  OnAnotherThread([&check, &assigned] {
    assigned = check;
    assigned.Check("an object assigned to there");
  });
  EXPECT_DEATH(assigned.Check("Assigned::Call"), "Assigned::Call called on the wrong thread");
  EXPECT_DEATH(OnAnotherThread([&check] { check.Check("Probe::Call"); }), "Probe::Call called on the wrong thread");
}

TEST_F(ThreadContract, ComponentAndCatalogueRefuseOtherThreads) {
  EXPECT_DEATH(
      {
        FakeComm fake;
        serial::TComPort port(fake);
        OnAnotherThread([&port] { port.PurgeInput(); });
      },
      "TComPort::PurgeInput called on the wrong thread");
  // The first Install is inside the statement too, so it happens in the child process and leaves
  // the parent's installed catalogue as it was.
  EXPECT_DEATH(
      {
        catalogue::Install(catalogue::Catalogue());
        OnAnotherThread([] { catalogue::Install(catalogue::Catalogue()); });
      },
      "catalogue::Install called on the wrong thread");
  EXPECT_DEATH(
      {
        catalogue::Catalogue made_here;
        OnAnotherThread([&made_here] { made_here.AddBuiltInDomain("cport"); });
      },
      "Catalogue::AddBuiltInDomain called on the wrong thread");
}

}  // namespace
}  // namespace kalimbor::testing
