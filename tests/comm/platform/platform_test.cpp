// This build's backends behind the router: each says what its ports are,
// from the name alone, and the device a name opens now.
#include "comm/platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "comm/comm.h"

namespace kalimbor::testing {
namespace {

// Each backend says what its ports are, so that no room above reads names.
TEST(PlatformTest, EachBackendSaysWhatItsPortIs) {
  using comm::PortFacts;
  using comm::PortPlace;
  struct Case {
    std::string_view name;
    PortFacts facts;
  };
  const std::array cases = {
      Case{"rfc2217://till:2217", {.place = PortPlace::kNetwork, .protocol = "RFC 2217", .open_may_block = true}},
      Case{"socket://[::1]:4001", {.place = PortPlace::kNetwork, .protocol = "TCP", .open_may_block = true}},
      Case{"socket://till", {.place = PortPlace::kNetwork, .open_may_block = true}},  // written wrongly
      Case{"COM1", {.place = PortPlace::kBuiltIn, .device_file = "/dev/ttyS0"}},
      Case{"COM2", {.place = PortPlace::kBuiltIn, .device_file = "/dev/ttyS1"}},
      Case{"/dev/ttyUSB0", {.place = PortPlace::kOther, .device_file = "/dev/ttyUSB0"}},
      Case{"ttyUSB0", {}},  // opens nothing
  };
  for (const auto& c : cases) {
    const PortFacts facts = comm::platform::Ports().FactsOf(c.name);
    EXPECT_EQ(facts.place, c.facts.place) << c.name;
    EXPECT_EQ(facts.protocol, c.facts.protocol) << c.name;
    EXPECT_EQ(facts.open_may_block, c.facts.open_may_block) << c.name;
    EXPECT_EQ(facts.device_file, c.facts.device_file) << c.name;
  }
}

TEST(PlatformTest, TheDeviceANameOpensNowIsAsked) {
  EXPECT_EQ(comm::platform::Ports().PresentDevice("/dev/null"), "/dev/null") << "a look at its kind, not an open";
  EXPECT_EQ(comm::platform::Ports().PresentDevice("/"), "") << "no device";
  EXPECT_EQ(comm::platform::Ports().PresentDevice("till-display"), "") << "a name that opens nothing";
  EXPECT_EQ(comm::platform::Ports().PresentDevice("socket://till-display:4001"), "socket://till-display:4001");
}

}  // namespace
}  // namespace kalimbor::testing
