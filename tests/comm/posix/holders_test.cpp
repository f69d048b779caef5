// Who holds a port: the lock's holder from /proc/locks, else a process with
// the device open, seen with a process of the test's own holding a
// pseudo-terminal.
#include "comm/posix/holders.h"
#include "comm/posix/proc_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include "comm/posix/tty_comm.h"
#include "support/pty.h"

namespace kalimbor::comm::posix {
namespace {

using testing::Pty;

TEST(LockHoldersTest, NamesTheHoldersOfTheFileAndNoWaiter) {
  const std::string locks =
      "1: FLOCK  ADVISORY  WRITE 4242 00:19:5 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 4343 00:19:5 0 EOF\n"  // waits: holds nothing
      "2: POSIX  ADVISORY  WRITE 77 00:19:5 0 EOF\n"
      "3: OFDLCK ADVISORY  READ  -1 00:19:5 0 EOF\n"  // no process to name
      "4: FLOCK  ADVISORY  WRITE 88 00:19:6 0 EOF\n"  // another file
      "5: FLOCK  ADVISORY  WRITE 99 08:19:5 0 EOF\n"  // another file system
      "6: FLOCK  ADVISORY  WRITE 111 00:1a:5 0 EOF\n"
      "7: FLOCK  broken\n"
      "8: FLOCK  ADVISORY  WRITE x12 00:19:5 0 EOF\n"
      "9: FLOCK  ADVISORY  WRITE 55 00:19:5 0 EOF";  // no line end at the end
  EXPECT_EQ(LockHoldersIn(locks, makedev(0x00, 0x19), 5), (std::vector<pid_t>{4242, 77, 55}));
  EXPECT_EQ(LockHoldersIn(locks, makedev(0x00, 0x1a), 5), (std::vector<pid_t>{111}));
  EXPECT_TRUE(LockHoldersIn("", makedev(0, 0x19), 5).empty());
}

// A child of the test that opens the slave, locks it if asked, and holds it
// until the test ends it.
class Holding {
 public:
  Holding(const std::string& path, bool lock) {
    std::array<int, 2> ready{};
    if (::pipe(ready.data()) != 0) throw std::system_error(errno, std::generic_category());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const bool held = fd >= 0 && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
      const char answer = held ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    const bool told = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    held_ = told && answer == 'y';
  }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;
  ~Holding() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] int pid() const { return pid_; }
  [[nodiscard]] bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

std::string OwnCommand() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(FindHolderTest, NamesTheProcessThatLocksThePort) {
  const Pty pty;
  EXPECT_EQ(FindHolder(pty.slave_path()), std::nullopt) << "nobody holds it yet";
  const Holding child(pty.slave_path(), /*lock=*/true);
  ASSERT_TRUE(child.held());
  EXPECT_EQ(FindHolder(pty.slave_path()), (Holder{child.pid(), OwnCommand()}));

  // The tty backend's open is refused, and it names who refuses it.
  TtyComm comm;
  comm.SetDeviceMap([&pty](std::string_view) { return pty.slave_path(); });
  const Result<std::unique_ptr<Line>> opened = comm.Open("COM1");
  EXPECT_TRUE(opened.error == EWOULDBLOCK || opened.error == EBUSY) << opened.error;
  EXPECT_EQ(comm.HolderOf("COM1"), (Holder{child.pid(), OwnCommand()}));
}

TEST(FindHolderTest, NamesAProcessThatHasThePortOpenWithoutALock) {
  const Pty pty;
  const Holding child(pty.slave_path(), /*lock=*/false);
  ASSERT_TRUE(child.held());
  EXPECT_EQ(FindHolder(pty.slave_path()), (Holder{child.pid(), OwnCommand()}));
}

TEST(FindHolderTest, SeesNothingOfWhatIsNoDevice) {
  EXPECT_EQ(FindHolder("/nonexistent/ttyUSB0"), std::nullopt);
  EXPECT_EQ(FindHolder("/proc/self/comm"), std::nullopt);
  const Pty pty;
  EXPECT_EQ(FindHolder(pty.slave_path(), "/nonexistent-proc"), std::nullopt) << "no procfs to look at";
  TtyComm comm;
  EXPECT_EQ(comm.HolderOf("no such port"), std::nullopt);
}

}  // namespace
}  // namespace kalimbor::comm::posix
