// The serial port component on the tty backend and a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/poll_loop.h"
#include "comm/posix/tty_comm.h"
#include "serial/comport.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace serial;

const std::string kCom1 = "COM1";

// The real backend on a pseudo-terminal whose other side goes away: every
// failure is a clear message and the component stays usable.
TEST(ComPortOnAPty, DeviceVanishingGivesClearFailures) {
  Pty pty;
  comm::posix::TtyComm comm;
  comm.SetDeviceMap([&](std::string_view name) { return name == kCom1 ? pty.slave_path() : std::string(); });
  base::PollLoop loop;
  TComPort port(comm, &loop);
  port.Open();
  EXPECT_EQ(port.Write(std::string("\x00Text\xFF", 6)), 6U);

  pty.CloseMaster();
  try {
    port.Write(std::string("\x00Text\xFF", 6));
    ADD_FAILURE() << "a write to a vanished device must fail";
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "WriteFile function failed (win error code: 5)");
  }
  port.Close();
  EXPECT_FALSE(port.Connected());
  try {
    port.Open();
    ADD_FAILURE() << "the vanished device cannot open";
  } catch (const EComPort& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port (win error code: ", 0), 0U) << e.what();
  }
  EXPECT_FALSE(port.Connected());
}

}  // namespace
}  // namespace kalimbor::testing
