// The failure box of a connect on the tty backend: a port that is not
// there, and one that a process of the test's own holds, by its name and
// number.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <fstream>
#include <string>

#include "comm/posix/tty_comm.h"
#include "support/child_wait.h"
#include "support/form_fixture.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

class HeldPortTest : public FormFixture {
 protected:
  void SetUp() override {
    tty.SetDeviceMap([this](std::string_view name) {
      if (name == "/dev/ttyUSB0") return pty.slave_path();
      return std::string();  // nothing else is there
    });
    FormFixture::SetUp();
  }
  void TearDown() override {
    FormFixture::TearDown();
    if (holder > 0) EndChild(holder, SIGKILL);
  }
  comm::Comm& Comm() override { return tty; }

  // A child that opens the slave, locks it and holds it until killed.
  bool HoldInAChild() {
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) return false;
    holder = ::fork();
    if (holder == 0) {
      ::close(ready[0]);
      const int fd = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    const bool told = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    return told && answer == 'y';
  }

  Pty pty;
  comm::posix::TtyComm tty;
  pid_t holder = -1;
};

TEST_F(HeldPortTest, TheBoxNamesThePortAndWhoHoldsIt) {
  form->ComPort1->SetPort("/dev/ttyACM7");
  Click(views->Button1);
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_EQ(boxes.shown[0].text, "Unable to open com port (win error code: 2)");
  EXPECT_EQ(boxes.shown[0].details, "Port: /dev/ttyACM7\nThe adapter is not plugged in, or the port's name is wrong.");
  boxes.shown.clear();

  ASSERT_TRUE(HoldInAChild());
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);  // the child's is its parent's
  form->ComPort1->SetPort("/dev/ttyUSB0");
  Click(views->Button1);
  ASSERT_EQ(boxes.shown.size(), 1U);
  EXPECT_TRUE(boxes.shown[0].text == "Unable to open com port (win error code: 11)" ||
              boxes.shown[0].text == "Unable to open com port (win error code: 16)")
      << boxes.shown[0].text;
  EXPECT_EQ(boxes.shown[0].details, "Port: /dev/ttyUSB0\nThe port is used by the program " + name + " (PID " +
                                        std::to_string(holder) + "). End it, or close the port in it, and try again.");
  EXPECT_FALSE(form->ComPort1->Connected());
}

}  // namespace
}  // namespace kalimbor::testing
