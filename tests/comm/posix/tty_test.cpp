// The tty backend against pseudo-terminals: the test holds the master and
// plays the display, the backend opens the slave as its serial port.
#include "comm/posix/tty_comm.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "comm/posix/bounded_write.h"
#include "comm/posix/line_settings.h"
#include "comm/posix/proc_locks.h"
#include "support/modem_lines.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using namespace comm;
using namespace comm::posix;

// What the settings make of `current`, termios alone.
Result<termios> TermiosFrom(const LineSettings& settings, const termios& current) {
  // PlanLine returns a wider plan; the termios inside it is passed on with the plan's error. The
  // termios is filled in even when planning failed, so callers look at error or ok() before they
  // use it.
  const Result<LinePlan> plan = PlanLine(settings, current);
  return {plan.value.tio, plan.error};
}

// The one name that PortTest's device map knows. The map answers another name with an empty path,
// which Open reports as ENOENT (see RefusesPathsThatNameNoTerminal).
constexpr std::string_view kPort = "COM1";

// The program's settings: 9600 8N1, no flow control, DTR and RTS off.
constexpr LineSettings kProgramLine{};

// The program's write time-out for `count` bytes: 100 ms a byte and 1 s.
Deadline ProgramDeadline(std::size_t count) { return Clock::now() + std::chrono::milliseconds(100 * count + 1000); }

// Six bytes with a zero at the front and 0xFF at the end, so a write that treated the data as text
// or stopped at a zero would show.
const std::vector<std::byte> kFrame = Bytes({0x00, 0x54, 0x65, 0x78, 0x74, 0xFF});

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// (1792 + 1) & 0xFF = 1. A lost or doubled block of 256 bytes therefore changes what the reader
// sees, where i * 7 alone would look the same.
std::vector<std::byte> Pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Puts the number beside the system's text for it, since a bare errno in a failed check says
// little.
std::string Describe(int error) { return std::to_string(error) + " (" + std::generic_category().message(error) + ")"; }

// The parts of a termios that make up the line, comparable as a whole.
struct TermiosLine {
  speed_t ispeed = 0;
  speed_t ospeed = 0;
  tcflag_t iflag = 0;
  tcflag_t oflag = 0;
  tcflag_t cflag = 0;
  tcflag_t lflag = 0;
  std::array<cc_t, NCCS> cc{};
  // The defaulted comparison takes in the whole cc array as well, so a changed start or stop
  // character makes two lines unequal just as a changed flag does.
  bool operator==(const TermiosLine&) const = default;

  // GoogleTest finds this by argument-dependent lookup when a comparison fails. Flags are printed
  // in octal, the base in which the Linux headers write them; the control characters take part in
  // the comparison but are not printed.
  friend void PrintTo(const TermiosLine& line, std::ostream* out) {
    *out << std::oct << "{ispeed 0" << line.ispeed << " ospeed 0" << line.ospeed << " iflag 0" << line.iflag
         << " oflag 0" << line.oflag << " cflag 0" << line.cflag << " lflag 0" << line.lflag << std::dec << "}";
  }
};

// Speeds are read through the cfget calls rather than from fields, because where a termios keeps
// them differs between systems. The copy of c_cc fits because both arrays have NCCS elements.
TermiosLine LineOf(const termios& tio) {
  TermiosLine line{::cfgetispeed(&tio), ::cfgetospeed(&tio), tio.c_iflag, tio.c_oflag, tio.c_cflag, tio.c_lflag, {}};
  std::copy(std::begin(tio.c_cc), std::end(tio.c_cc), line.cc.begin());
  return line;
}

// Gives each test a fresh pseudo-terminal and a backend whose map leads kPort to its slave side.
// Tests drive the backend through a Line and look at the result from the outside, through pty_.
class PortTest : public ::testing::Test {
 protected:
  PortTest() {
    // The path is captured by value, so the map does not depend on the fixture's members once it
    // is set.
    comm_.SetDeviceMap(
        [slave = pty_.slave_path()](std::string_view name) { return name == kPort ? slave : std::string(); });
  }

  // Uses EXPECT because GoogleTest's ASSERT macros cannot return from a function that has a
  // result. A failed open is recorded as a test failure and the caller gets whatever the result
  // holds, which is null on error.
  std::unique_ptr<Line> Open() {
    Result<std::unique_ptr<Line>> opened = comm_.Open(kPort);
    EXPECT_EQ(opened.error, 0) << Describe(opened.error);
    return std::move(opened.value);
  }

  // Opened and set up as the program does it.
  std::unique_ptr<Line> Connect(const LineSettings& settings = kProgramLine) {
    std::unique_ptr<Line> line = Open();
    // Without this check a failed open, already reported by Open(), would end in a null
    // dereference instead of an ordinary test failure.
    if (line) {
      EXPECT_EQ(line->Configure(settings).error, 0);
    }
    return line;
  }

  // Takes the count from TakeErrors, which leaves the bytes in the queue. PurgeTest depends on
  // that: it asks once before the purge and again after it, and compares the two counts.
  std::size_t PendingInput(Line& line) {
    const Result<LineErrors> errors = line.TakeErrors();
    EXPECT_EQ(errors.error, 0) << Describe(errors.error);
    return errors.value.input_queued;
  }

  // Declared before comm_, so it is constructed first and destroyed last: the terminal outlives
  // the backend that maps to it.
  Pty pty_;
  TtyComm comm_;
};

// COM numbers count from 1 and ttyS numbers from 0, so COM10 is ttyS9 and the highest accepted,
// COM256, is ttyS255. An empty device means the name is refused.
TEST(DeviceMapTest, NamesTtySForComNumbersAndAbsolutePathsAsThemselves) {
  struct Case {
    std::string_view name;
    std::string device;
  };
  // The refused names guard the strictness of the parser: no leading zero, sign, space, lower
  // case, trailing text or relative path. The two views with an explicit length carry an embedded
  // NUL, which a plain literal would cut off; accepting one would let a C call see a shorter name
  // than the one checked.
  const auto cases = std::to_array<Case>({
      {"COM1", "/dev/ttyS0"},
      {"COM2", "/dev/ttyS1"},
      {"COM10", "/dev/ttyS9"},
      {"COM256", "/dev/ttyS255"},
      {"", ""},
      {R"(\\.\COM1)", ""},
      {"COM0", ""},
      {"COM01", ""},
      {"COM1x", ""},
      {"COM", ""},
      {"COM-1", ""},
      {"COM+1", ""},
      {"COM 1", ""},
      {"com1", ""},
      {"COM257", ""},
      {"COM1000", ""},
      {std::string_view("COM1\0", 5), ""},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0",
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0"},
      {"dev/ttyUSB0", ""},
      {"./ttyUSB0", ""},
      {std::string_view("/dev/ttyUSB0\0x", 14), ""},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(TtyComm::DeviceFileOf(c.name), c.device) << c.name;
  }
  // Facts are looked up by either kind of name: COM2 stands for /dev/ttyS1 and counts as built in,
  // as does a ttyS path given directly.
  EXPECT_EQ(TtyComm().FactsOf("COM2").place, PortPlace::kBuiltIn);
  EXPECT_EQ(TtyComm().FactsOf("/dev/ttyS4").place, PortPlace::kBuiltIn);
  EXPECT_EQ(TtyComm().FactsOf("/dev/ttyUSB0").place, PortPlace::kOther);
}

// A directory of its own, removed with it.
struct TempDir {
  TempDir() {
    // mkdtemp writes the generated name over the six X characters in place, so it needs a mutable
    // string, and the path is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kalimbor-open-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = pattern;
  }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The overload with an error code is used because the throwing one could throw out of a
    // destructor, which would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Each case's map answers with the case's own path whatever the name, so the check reaches Open
// itself and not the COM name rules. Missing paths give ENOENT; paths that exist but are no
// terminal give ENOTTY, and no Line is handed out in either case.
TEST(OpenTest, RefusesPathsThatNameNoTerminal) {
  const TempDir dir;
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before a case opens it.
  std::ofstream(dir.path + "/plain") << "not a terminal\n";
  struct Case {
    std::string device;
    int error;
  };
  const auto cases = std::to_array<Case>({
      {"", ENOENT},
      {"/nonexistent/ttyKalimbor", ENOENT},
      {"/dev/null", ENOTTY},
      // Looked at, never opened: no side effect of a driver's open, and a
      // FIFO with no writer does not block.
      {fifo, ENOTTY},
      {dir.path, ENOTTY},
      {dir.path + "/plain", ENOTTY},
  });
  for (const auto& c : cases) {
    TtyComm comm;
    comm.SetDeviceMap([&c](std::string_view) { return c.device; });
    const Result<std::unique_ptr<Line>> opened = comm.Open(kPort);
    EXPECT_EQ(opened.error, c.error) << "'" << c.device << "': " << Describe(opened.error);
    EXPECT_EQ(opened.value, nullptr);
  }
}

// Opens `slave` from a new process, as another instance of the program
// would (or with a plain open(), as any other program would); returns the
// errno it failed with, 0 if it opened.
int OpenInOtherProcess(const std::string& slave, bool as_ordinary_user, bool plain = false) {
  constexpr gid_t kNobody = 65534;
  // The child leaves through _exit on each of its paths, so it never returns into GoogleTest or
  // runs the parent's exit handlers. An exit status carries eight bits, enough for the errno
  // values compared here; 255 marks a child that could not give up its privileges.
  const pid_t child = ::fork();
  if (child == 0) {
    // The user id goes last: once it has changed, the process may no longer change its groups.
    if (as_ordinary_user && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(255);
    }
    if (plain) {
      // O_NOCTTY keeps the terminal from becoming the child's controlling one, and O_NONBLOCK
      // keeps the open from waiting for a carrier.
      const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ::_exit(fd < 0 ? errno : 0);
    }
    TtyComm comm;
    comm.SetDeviceMap([&slave](std::string_view) { return slave; });
    Result<std::unique_ptr<Line>> opened = comm.Open(kPort);
    // Closed as the program closes it: on a pty, a holder that just exits
    // leaves the kernel's exclusive flag behind.
    opened.value.reset();
    ::_exit(opened.error);
  }
  int status = 0;
  // -1 matches no errno, so a failed fork, a failed wait or a child killed by a signal cannot pass
  // for a result the tests expect.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two mechanisms can refuse an open: the lock answers EWOULDBLOCK and the kernel's exclusive flag
// answers EBUSY. Tests that don't care which one came first use this.
bool Refused(int error) { return error == EWOULDBLOCK || error == EBUSY; }

// Checks the two holds separately. Another instance of the program has to meet the lock, a program
// that ignores locks has to meet the kernel's flag, and closing the line has to release both.
TEST_F(PortTest, HoldsTheDeviceExclusivelyUntilClosed) {
  const bool root = ::geteuid() == 0;
  std::unique_ptr<Line> first = Open();

  EXPECT_TRUE(Refused(comm_.Open(kPort).error)) << "second open in this process";
  EXPECT_EQ(OpenInOtherProcess(pty_.slave_path(), false), EWOULDBLOCK) << "the lock is seen before any open";
  // Only root can switch the child to another user. The chmod that follows is needed because that
  // user would otherwise fail on file permissions and never reach the lock or the flag.
  if (root) {
    // Root passes TIOCEXCL; any ordinary user's program is stopped by the
    // kernel's flag, whatever it does about locks.
    ASSERT_EQ(::chmod(pty_.slave_path().c_str(), 0666), 0);
    EXPECT_EQ(OpenInOtherProcess(pty_.slave_path(), true), EWOULDBLOCK);
    // The plain open takes no lock, so the refusal here can come from the exclusive flag alone.
    EXPECT_EQ(OpenInOtherProcess(pty_.slave_path(), true, true), EBUSY);
  }

  first.reset();
  // Both locks are gone: a pty keeps TIOCEXCL past the close unless cleared.
  EXPECT_EQ(OpenInOtherProcess(pty_.slave_path(), root), 0);
  // The child before this one ran as an ordinary user if the test is root; this one keeps the
  // test's own user. Both close their line before they exit, so the next open finds the port free.
  EXPECT_EQ(OpenInOtherProcess(pty_.slave_path(), false), 0);
  const Result<std::unique_ptr<Line>> again = comm_.Open(kPort);
  EXPECT_EQ(again.error, 0) << Describe(again.error);
}

// Another program holds the port with RTS up: a second one is refused
// before it opens the device, whose open would raise the lines and whose
// refusal would then drop them under the holder (root passes TIOCEXCL).
TEST_F(PortTest, APortAnotherProgramHoldsIsRefusedWithoutTouchingItsLines) {
  testing::ModemLines lines(pty_.slave_path());
  // The two pipes put the processes in step: the holder reports on ready once it has the port,
  // then waits on done until the parent has made its checks.
  std::array<int, 2> ready{};
  std::array<int, 2> done{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  ASSERT_EQ(::pipe(done.data()), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int rts = TIOCM_RTS;
    // The steps run in order and stop at the first failure, so 'y' means that the descriptor is
    // open, the lock is held and RTS is up. The holder does not set TIOCEXCL, which leaves the
    // lock as the thing that refuses the parent.
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd, TIOCMBIS, &rts) == 0;
    const char answer = held ? 'y' : 'n';
    [[maybe_unused]] const ssize_t told = ::write(ready[1], &answer, 1);
    char end = 0;
    // Blocks until the parent writes its byte. The descriptor, and with it the lock, stays open
    // for that time.
    [[maybe_unused]] const ssize_t waited = ::read(done[0], &end, 1);
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y') << "the holder could not take the port";
  // Confirms the starting state; without it, the check after the refused open could not tell a
  // dropped RTS from one that was never raised.
  ASSERT_NE(lines.Lines() & TIOCM_RTS, 0U);

  EXPECT_EQ(comm_.Open(kPort).error, EWOULDBLOCK);
  EXPECT_NE(lines.Lines() & TIOCM_RTS, 0U) << "the holder's RTS was dropped";

  ASSERT_EQ(::write(done[1], "x", 1), 1);
  ::waitpid(holder, nullptr, 0);
  // The holder has been waited for by now, so its descriptor is closed and the lock gone before
  // the port is opened again.
  for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(comm_.Open(kPort).error, 0) << "free again once the holder has gone";
}

// The text has the layout of /proc/locks, where the device is written in hexadecimal and the inode
// in decimal: fd:01:1234 is makedev(0xfd, 1) with inode 1234, and minor 1a is 26. The line with
// the arrow is a process still waiting for the lock, so 4242 is the answer and not 5555. A pid of
// -1 belongs to no process.
TEST(ProcLocksTest, TheHolderOfTheInodeIsFound) {
  const std::string locks =
      "1: FLOCK  ADVISORY  WRITE 4242 00:05:1234 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 5555 00:05:1234 0 EOF\n"
      "2: POSIX  ADVISORY  READ 77 fd:01:1234 0 EOF\n"
      "3: OFDLCK ADVISORY  WRITE -1 00:1a:99 0 EOF\n"
      "garbage\n"
      "4: FLOCK  ADVISORY  WRITE x 00:05:1 0 EOF\n";
  EXPECT_EQ(LockHolderIn(locks, makedev(0, 5), 1234), 4242);
  EXPECT_EQ(LockHolderIn(locks, makedev(0xfd, 1), 1234), 77) << "another file system, the same inode number";
  EXPECT_EQ(LockHolderIn(locks, makedev(0, 0x1a), 99), std::nullopt) << "no process";
  EXPECT_EQ(LockHolderIn(locks, makedev(0, 5), 1), std::nullopt) << "a line that is not well formed";
  EXPECT_EQ(LockHolderIn("", makedev(0, 5), 1234), std::nullopt);
}

TEST_F(PortTest, ProgramSettingsMakeARaw9600Baud8N1Line) {
  const std::unique_ptr<Line> line = Open();
  // The new terminal must start in canonical mode, or the flags found cleared below would prove
  // nothing about Configure.
  ASSERT_NE(pty_.SlaveTermios().c_lflag & ICANON, 0U) << "a new pty starts cooked";

  ASSERT_EQ(line->Configure(kProgramLine).error, 0);
  const termios tio = pty_.SlaveTermios();
  EXPECT_EQ(::cfgetospeed(&tio), B9600);
  EXPECT_EQ(::cfgetispeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0U);
  // CLOCAL makes the terminal ignore the carrier line, CREAD enables the receiver, and HUPCL drops
  // the modem lines on the last close.
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK), 0U);
  EXPECT_EQ(tio.c_oflag & OPOST, 0U);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0U);
  // With both VMIN and VTIME at zero a read returns at once with whatever has arrived, even if
  // that is nothing.
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  EXPECT_EQ(tio.c_cc[VSTART], 0x11);
  EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
}

TEST_F(PortTest, EverySettingThePtyCarriesIsHonouredAndUndoneByTheNext) {
  const std::unique_ptr<Line> line = Open();
  ASSERT_EQ(line->Configure(kProgramLine).error, 0);
  // The snapshot that each case must return to. Comparing the whole line catches a leftover in a
  // flag the case itself does not look at.
  const auto program = LineOf(pty_.SlaveTermios());

  // These masks limit the comparison to the bits that the cases vary, so flags which Configure
  // sets each time need not be repeated in the table.
  constexpr tcflag_t kControl = CSTOPB | CRTSCTS;
  constexpr tcflag_t kInput = INPCK | IXON | IXOFF | IXANY;
  struct Case {
    const char* name;
    void (*change)(LineSettings&);
    speed_t speed;
    tcflag_t control;
    tcflag_t input;
    cc_t start;
    cc_t stop;
  };
  // xon_xoff_out shows up as IXON and xon_xoff_in as IXOFF, independently of each other. Checking
  // parity sets INPCK even while no parity bit is in use, and DTR and RTS leave no trace in the
  // termios.
  const auto cases = std::to_array<Case>({
      {"19200 baud, 2 stop bits", [](LineSettings& l) { l.baud_rate = 19200, l.stop_bits = StopBits::kTwo; }, B19200,
       CSTOPB, 0, 0x11, 0x13},
      {"115200 baud, CTS/RTS handshake", [](LineSettings& l) { l.baud_rate = 115200, l.rts_cts = true; }, B115200,
       CRTSCTS, 0, 0x11, 0x13},
      {"4000000 baud", [](LineSettings& l) { l.baud_rate = 4000000; }, B4000000, 0, 0, 0x11, 0x13},
      {"110 baud, parity checked", [](LineSettings& l) { l.baud_rate = 110, l.check_parity = true; }, B110, 0, INPCK,
       0x11, 0x13},
      {"XON/XOFF both ways, own characters",
       [](LineSettings& l) { l.xon_xoff_out = true, l.xon_xoff_in = true, l.xon_char = 'Q', l.xoff_char = 'S'; }, B9600,
       0, IXON | IXOFF, 'Q', 'S'},
      {"XON/XOFF towards us only", [](LineSettings& l) { l.xon_xoff_in = true; }, B9600, 0, IXOFF, 0x11, 0x13},
      {"DTR and RTS on", [](LineSettings& l) { l.dtr = true, l.rts = true; }, B9600, 0, 0, 0x11, 0x13},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSettings settings = kProgramLine;
    c.change(settings);
    ASSERT_EQ(line->Configure(settings).error, 0);
    const termios tio = pty_.SlaveTermios();
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & kControl, c.control);
    EXPECT_EQ(tio.c_iflag & kInput, c.input);
    EXPECT_EQ(tio.c_cc[VSTART], c.start);
    EXPECT_EQ(tio.c_cc[VSTOP], c.stop);

    ASSERT_EQ(line->Configure(kProgramLine).error, 0);
    EXPECT_EQ(LineOf(pty_.SlaveTermios()), program) << "a setting stuck from the one before";
  }
}

// A pty runs 8 data bits without parity whatever it is asked, so data bits
// and parity are checked on the termios the settings become.
TEST(TermiosFromSettingsTest, BuildsEachFrameRawFromAnyStartingPoint) {
  // Starting with each flag set shows what the builder fails to clear: 8N1 must come out as CS8
  // alone, though PARENB, CSTOPB and the rest were on. The 0x7F in the control characters likewise
  // shows whether VMIN and VTIME are really written.
  termios cooked{};
  cooked.c_iflag = ~tcflag_t{0};
  cooked.c_oflag = ~tcflag_t{0};
  cooked.c_cflag = ~tcflag_t{0};
  cooked.c_lflag = ~tcflag_t{0};
  std::fill(std::begin(cooked.c_cc), std::end(cooked.c_cc), cc_t{0x7F});

  constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  struct Case {
    const char* name;
    int data_bits;
    Parity parity;
    StopBits stop_bits;
    tcflag_t frame;
  };
  // Termios has no value for one and a half stop bits; CSTOPB with five data bits stands for it.
  // Mark and space parity are CMSPAR with and without PARODD.
  const auto cases = std::to_array<Case>({
      {"8N1", 8, Parity::kNone, StopBits::kOne, CS8},
      {"7E2", 7, Parity::kEven, StopBits::kTwo, CS7 | PARENB | CSTOPB},
      {"8O1", 8, Parity::kOdd, StopBits::kOne, CS8 | PARENB | PARODD},
      {"8, mark parity, 1", 8, Parity::kMark, StopBits::kOne, CS8 | PARENB | PARODD | CMSPAR},
      {"8, space parity, 1", 8, Parity::kSpace, StopBits::kOne, CS8 | PARENB | CMSPAR},
      {"6N2", 6, Parity::kNone, StopBits::kTwo, CS6 | CSTOPB},
      {"5N1.5", 5, Parity::kNone, StopBits::kOneAndHalf, CS5 | CSTOPB},
      {"5N1", 5, Parity::kNone, StopBits::kOne, CS5},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSettings settings = kProgramLine;
    settings.data_bits = c.data_bits;
    settings.parity = c.parity;
    settings.stop_bits = c.stop_bits;
    const Result<termios> built = TermiosFrom(settings, cooked);
    ASSERT_EQ(built.error, 0) << Describe(built.error);
    const termios& tio = built.value;
    EXPECT_EQ(tio.c_cflag & kFrameBits, c.frame);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    EXPECT_EQ(::cfgetispeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
    EXPECT_EQ(tio.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK),
              0U);
    EXPECT_EQ(tio.c_oflag & OPOST, 0U);
    EXPECT_EQ(tio.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0U);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
  }
}

// Valid, and unlike the program's settings in speed, stop bits and flow
// control: applied by mistake, they would show.
LineSettings OtherValidLine() {
  LineSettings settings = kProgramLine;
  settings.baud_rate = 19200;
  settings.stop_bits = StopBits::kTwo;
  settings.xon_xoff_out = true;
  settings.xon_xoff_in = true;
  settings.xon_char = 'Q';
  settings.xoff_char = 'S';
  return settings;
}

TEST_F(PortTest, SettingsTermiosCannotHonourAreRefusedUntouched) {
  // Shows that the base settings are acceptable, so that each EINVAL below is owed to the one
  // field a case changes.
  ASSERT_TRUE(TermiosFrom(OtherValidLine(), termios{}).ok());
  const std::unique_ptr<Line> line = Open();
  ASSERT_EQ(line->Configure(kProgramLine).error, 0);
  const auto program = LineOf(pty_.SlaveTermios());

  struct Case {
    const char* name;
    void (*change)(LineSettings&);
  };
  // The odd speeds are real rates without a B constant in termios. The last case changes only the
  // data bits, because the base already asks for two stop bits; with five data bits CSTOPB would
  // mean one and a half, so two cannot be expressed.
  const auto cases = std::to_array<Case>({
      {"0 baud", [](LineSettings& l) { l.baud_rate = 0; }},
      {"14400 baud", [](LineSettings& l) { l.baud_rate = 14400; }},
      {"56000 baud", [](LineSettings& l) { l.baud_rate = 56000; }},
      {"128000 baud", [](LineSettings& l) { l.baud_rate = 128000; }},
      {"256000 baud", [](LineSettings& l) { l.baud_rate = 256000; }},
      {"4 data bits", [](LineSettings& l) { l.data_bits = 4; }},
      {"9 data bits", [](LineSettings& l) { l.data_bits = 9; }},
      {"1.5 stop bits with 8 data bits", [](LineSettings& l) { l.stop_bits = StopBits::kOneAndHalf; }},
      {"2 stop bits with 5 data bits", [](LineSettings& l) { l.data_bits = 5; }},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSettings settings = OtherValidLine();
    c.change(settings);
    EXPECT_EQ(line->Configure(settings).error, EINVAL);
    // The base differs from the program's line in speed, stop bits and flow control, so an
    // unchanged terminal shows that no part of the refused settings stayed.
    EXPECT_EQ(LineOf(pty_.SlaveTermios()), program);
  }
}

TEST_F(PortTest, SettingsTheDeviceDoesNotTakeAreRefusedAndUndone) {
  const std::unique_ptr<Line> line = Open();
  ASSERT_EQ(line->Configure(kProgramLine).error, 0);
  const auto program = LineOf(pty_.SlaveTermios());

  // The pty's driver keeps 8 data bits and no parity and still reports
  // success, after taking the speed and stop bits.
  struct Case {
    const char* name;
    int data_bits;
    Parity parity;
    StopBits stop_bits;
  };
  const auto cases = std::to_array<Case>({
      {"7E2", 7, Parity::kEven, StopBits::kTwo},
      {"8O1", 8, Parity::kOdd, StopBits::kOne},
      {"8, mark parity, 2", 8, Parity::kMark, StopBits::kTwo},
      {"5N1.5", 5, Parity::kNone, StopBits::kOneAndHalf},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSettings settings = kProgramLine;
    // A speed other than the program's 9600 makes a missing restore visible even in a case that
    // keeps one stop bit.
    settings.baud_rate = 19200;
    settings.data_bits = c.data_bits;
    settings.parity = c.parity;
    settings.stop_bits = c.stop_bits;
    // Since the settings pass the planning step, the EINVAL that follows has to come from
    // comparing what the device kept with what was asked.
    ASSERT_TRUE(TermiosFrom(settings, termios{}).ok()) << "the settings themselves are valid";
    EXPECT_EQ(line->Configure(settings).error, EINVAL);
    EXPECT_EQ(LineOf(pty_.SlaveTermios()), program);
  }
}

TEST_F(PortTest, FrameArrivesByteExact) {
  const std::unique_ptr<Line> line = Connect();
  // For this frame the deadline is 100 * 6 + 1000 = 1600 ms from now.
  const Result<std::size_t> written = line->Write(kFrame, ProgramDeadline(kFrame.size()));
  EXPECT_EQ(written.error, 0) << Describe(written.error);
  EXPECT_EQ(written.value, kFrame.size());
  EXPECT_EQ(pty_.Receive(kFrame.size()), kFrame);
  // Receive stops at the number of bytes it was asked for, so extra bytes sent after the frame
  // would go unnoticed without this.
  EXPECT_TRUE(pty_.ReceiveUntilQuiet(100ms).empty());

  // An empty write is a success with a count of zero, not an error.
  const Result<std::size_t> nothing = line->Write({}, ProgramDeadline(0));
  EXPECT_EQ(nothing.error, 0);
  EXPECT_EQ(nothing.value, 0U);
}

TEST_F(PortTest, RequestLargerThanTheDriverBuffersIsHandedOverWhole) {
  const std::unique_ptr<Line> line = Connect();
  const std::vector<std::byte> bytes = Pattern(std::size_t{256} * 1024);
  std::vector<std::byte> received;
  // The reader has to run beside the write: 256 KiB is more than the terminal buffers, so a write
  // with nobody reading could not finish.
  std::thread device([&] { received = pty_.Receive(bytes.size(), 60s); });
  // The time-out only turns a hang into a failure.
  const Result<std::size_t> written = line->Write(bytes, Clock::now() + 60s);
  // The join comes before received is looked at, since the thread assigns it.
  device.join();
  EXPECT_EQ(written.error, 0) << Describe(written.error);
  EXPECT_EQ(written.value, bytes.size());
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " of " << bytes.size() << " bytes";
}

struct TimeoutCase {
  const char* name;
  std::chrono::milliseconds limit;
  friend void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }
};

// Runs the stalled write with each time-out, on top of PortTest's terminal and helpers.
class StalledReaderTest : public PortTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(StalledReaderTest, WriteTimesOutCountingOnlyTheBytesTaken) {
  const std::unique_ptr<Line> line = Connect();
  // The display stops reading: fill everything between us and it.
  const std::vector<std::byte> fill = Pattern(std::size_t{1024} * 1024);
  // One MiB is more than the terminal can buffer, so this write has to stop part of the way and
  // report how much was taken. The two checks after the error make sure that it took something but
  // not everything.
  const Result<std::size_t> filled = line->Write(fill, Clock::now() + 200ms);
  ASSERT_EQ(filled.error, ETIMEDOUT) << Describe(filled.error);
  ASSERT_GT(filled.value, 0U);
  ASSERT_LT(filled.value, fill.size());

  const Result<std::size_t> written = line->Write(kFrame, Clock::now() + GetParam().limit);
  EXPECT_EQ(written.error, ETIMEDOUT) << Describe(written.error);
  // The count may be above zero, because the kernel can still find room for a few bytes; what
  // matters is that it is short of the frame and true, which the comparison below proves.
  EXPECT_LT(written.value, kFrame.size());

  // The display reads again: exactly what was reported as taken arrives.
  std::vector<std::byte> expected(fill.begin(), fill.begin() + static_cast<std::ptrdiff_t>(filled.value));
  // The accepted part of the frame follows directly on the accepted part of the fill. A count too
  // high or too low at either write makes this differ from what arrives.
  expected.insert(expected.end(), kFrame.begin(), kFrame.begin() + static_cast<std::ptrdiff_t>(written.value));
  std::vector<std::byte> received = pty_.Receive(expected.size());
  const std::vector<std::byte> more = pty_.ReceiveUntilQuiet(100ms);
  received.insert(received.end(), more.begin(), more.end());
  EXPECT_TRUE(received == expected) << "received " << received.size() << " bytes, reported " << expected.size();
}

// 1600 ms is what ProgramDeadline allows for the six bytes of kFrame.
INSTANTIATE_TEST_SUITE_P(Timeouts, StalledReaderTest,
                         ::testing::Values(TimeoutCase{"Short", 206ms}, TimeoutCase{"Program", 1600ms}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& tested) {
                           return std::string(tested.param.name);
                         });

// A pty's driver never holds bytes (they go straight to the master), so the
// wait for the driver's queue to empty is driven by a script of readings.
TEST(WaitUntilSentTest, EndsWhenTheDriverHoldsNothingOrTheTimeRunsOut) {
  struct Case {
    const char* name;
    std::vector<Result<std::size_t>> readings;  // the last one repeats
    bool has_deadline;
    Result<std::size_t> expected;
  };
  // The count is the size of the write less what the driver still holds: 6 - 5 = 1 when stuck.
  // With 9 held it stops at 0 instead of wrapping around, as the queue may contain bytes from
  // earlier writes. A failing reading ends the wait with its own error and the full count of 6.
  const std::vector<Case> cases = {
      {"drains", {{3, 0}, {2, 0}, {0, 0}}, true, {6, 0}},
      {"already sent", {{0, 0}}, true, {6, 0}},
      {"stuck past the deadline", {{5, 0}}, true, {1, ETIMEDOUT}},
      {"driver holds more than this write", {{9, 0}}, true, {0, ETIMEDOUT}},
      {"reading fails", {{4, 0}, {0, EIO}}, true, {6, EIO}},
      {"no limit waits until sent", {{2, 0}, {1, 0}, {0, 0}}, false, {6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    // Each call moves on one reading and then stays at the last, which is how a single entry plays
    // a driver that is stuck. A case needs at least one reading, because size() - 1 would wrap for
    // an empty list.
    const auto held = [&] { return c.readings[std::min(next++, c.readings.size() - 1)]; };
    const auto deadline = c.has_deadline ? std::optional(std::chrono::steady_clock::now() + 50ms) : std::nullopt;
    const Result<std::size_t> result = WaitUntilSent(held, 6, deadline, 1ms);
    EXPECT_EQ(result.value, c.expected.value);
    EXPECT_EQ(result.error, c.expected.error);
  }
}

// A descriptor of the test's own on the port, opened before the line
// takes it: the tty's output can be stopped and started from it at once
// (an XOFF from the device would take effect only as the tty gets to it).
base::UniqueFd HoldingSide(const Pty& pty) {
  // It has to come first because the line's exclusive flag would turn away a later open by an
  // ordinary user. It takes no lock itself, so it does not keep the line from opening.
  return base::UniqueFd(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
}

TEST_F(PortTest, HeldOutputWaitsWithoutHoldingUpOtherCalls) {
  const base::UniqueFd side = HoldingSide(pty_);
  ASSERT_TRUE(side.valid());
  const std::unique_ptr<Line> line = Connect();
  // Suspends the terminal's output, so the writer below stays inside Write until TCOON, well
  // within its 30 s.
  ASSERT_EQ(::tcflow(side.get(), TCOOFF), 0);  // NOLINT(concurrency-mt-unsafe)
  std::atomic<bool> returned{false};
  Result<std::size_t> written;
  std::thread writer([&] {
    // The result is stored before the flag is set. The flag is atomic as it is read while the
    // thread runs; written is read only after the join.
    written = line->Write(kFrame, Clock::now() + 30s);
    returned = true;
  });

  EXPECT_TRUE(pty_.ReceiveUntilQuiet(100ms).empty()) << "output went out while held";
  // What the UI and event threads call while a write waits.
  EXPECT_EQ(line->ReadModemLines().error, 0);
  EXPECT_EQ(line->TakeErrors().error, 0);
  EXPECT_EQ(line->SetEventMask(event::kAll).error, 0);
  // Still false means that the three calls finished while the write was waiting, so none of them
  // needed it to end first.
  EXPECT_FALSE(returned) << "the calls above waited for the write";

  ASSERT_EQ(::tcflow(side.get(), TCOON), 0);  // NOLINT(concurrency-mt-unsafe)
  writer.join();
  EXPECT_EQ(written.error, 0) << Describe(written.error);
  EXPECT_EQ(written.value, kFrame.size());
  EXPECT_EQ(pty_.Receive(kFrame.size()), kFrame);
}

// input_kept tells whether bytes that have arrived but were not read must survive the call.
struct PurgeCase {
  const char* name;
  std::function<Status(Line&)> purge;
  bool input_kept;
  friend void PrintTo(const PurgeCase& c, std::ostream* out) { *out << c.name; }
};

class PurgeTest : public PortTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeTest, ClearsOnlyWhatItIsAskedTo) {
  const PurgeCase& c = GetParam();
  const std::unique_ptr<Line> line = Connect();
  // The display sends; nobody reads.
  const std::vector<std::byte> sent = Bytes({'r', 'e', 'a', 'd', 'y'});
  ASSERT_TRUE(pty_.Send(sent));
  // Bytes sent from the master reach the slave's queue a little later, so the count is polled.
  // Purging too early could miss them and leave them to arrive afterwards.
  ASSERT_TRUE(Eventually([&] { return PendingInput(*line) == sent.size(); }));

  EXPECT_EQ(c.purge(*line).error, 0);
  EXPECT_EQ(PendingInput(*line), c.input_kept ? sent.size() : 0U);
}

// Purging the output and ending transfers must both leave received bytes alone. The names become
// part of the test names, where GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Flags, PurgeTest,
    ::testing::Values(PurgeCase{"ClearInput", [](Line& l) { return l.Purge(Queues::kInput); }, false},
                      PurgeCase{"ClearBoth", [](Line& l) { return l.Purge(Queues::kBoth); }, false},
                      PurgeCase{"ClearOutput", [](Line& l) { return l.Purge(Queues::kOutput); }, true},
                      PurgeCase{"EndTransfers", [](Line& l) { return l.EndTransfers(); }, true}),
    [](const ::testing::TestParamInfo<PurgeCase>& tested) { return std::string(tested.param.name); });

// A pseudo-terminal has no modem lines of its own. That must read as each line being off, and
// setting RTS or DTR must succeed, so that the program can run on such a port.
TEST_F(PortTest, PortWithoutModemLinesReadsAllOffAndTakesLineControls) {
  const std::unique_ptr<Line> line = Connect();
  const Result<comm::ModemLines> status = line->ReadModemLines();
  EXPECT_EQ(status.error, 0) << Describe(status.error);
  EXPECT_EQ(status.value, comm::ModemLines{});

  const Result<LineErrors> errors = line->TakeErrors();
  EXPECT_EQ(errors.error, 0) << Describe(errors.error);
  EXPECT_EQ(errors.value, LineErrors{});

  for (const bool on : {true, false}) {
    EXPECT_EQ(line->SetRts(on).error, 0);
    EXPECT_EQ(line->SetDtr(on).error, 0);
  }
}

TEST_F(PortTest, EventMaskTakesKnownEventsOnly) {
  const std::unique_ptr<Line> line = Open();
  struct Case {
    Events mask;
    int error;
  };
  // An empty mask is allowed. A mask with a bit outside the known events is refused as a whole
  // with EINVAL.
  const auto cases = std::to_array<Case>({
      {0, 0},
      {event::kAll, 0},
      {event::kEventChar | event::kSentAll, 0},
      {0x200, EINVAL},
      {0x800, EINVAL},
      {0x80000000U, EINVAL},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(line->SetEventMask(c.mask).error, c.error) << std::hex << "mask 0x" << c.mask;
  }
}

struct Operation {
  const char* name;
  std::function<ErrorCode(Line&)> call;
};

// The list is built on the first call and then shared, so the reference stays valid for the rest
// of the run.
const std::vector<Operation>& DeviceOperations() {
  static const std::vector<Operation> operations = {
      {"Write", [](Line& l) { return l.Write(kFrame, ProgramDeadline(kFrame.size())).error; }},
      {"ReadModemLines", [](Line& l) { return l.ReadModemLines().error; }},
      {"TakeErrors", [](Line& l) { return l.TakeErrors().error; }},
      {"SetRts", [](Line& l) { return l.SetRts(true).error; }},
      {"Configure", [](Line& l) { return l.Configure(kProgramLine).error; }},
      {"Purge", [](Line& l) { return l.Purge(Queues::kBoth).error; }},
  };
  return operations;
}

TEST_F(PortTest, VanishedDeviceFailsWithEioAndStillCloses) {
  std::unique_ptr<Line> line = Connect();
  // Closing the master hangs up the slave, which is how an unplugged adapter looks to the backend.
  pty_.CloseMaster();

  for (const Operation& operation : DeviceOperations()) {
    EXPECT_EQ(operation.call(*line), EIO) << operation.name;
  }
  // The ten seconds are an upper limit: a hang-up should end the write, with no bytes counted as
  // taken.
  EXPECT_EQ(line->Write(kFrame, Clock::now() + 10s).value, 0U);
  line.reset();  // and it closes without a word
}

TEST_F(PortTest, DeviceVanishingDuringAWriteEndsItWithEio) {
  const base::UniqueFd side = HoldingSide(pty_);
  ASSERT_TRUE(side.valid());
  const std::unique_ptr<Line> line = Connect();
  // With output held the frame cannot go out before the master closes, so the write cannot succeed
  // by being quick.
  ASSERT_EQ(::tcflow(side.get(), TCOOFF), 0);  // NOLINT(concurrency-mt-unsafe)
  Result<std::size_t> written;
  std::thread writer([&] { written = line->Write(kFrame, Clock::now() + 30s); });
  // Whether the writer is waiting yet or not, it meets the hang-up.
  std::this_thread::sleep_for(100ms);
  pty_.CloseMaster();
  writer.join();
  EXPECT_EQ(written.error, EIO) << Describe(written.error);
  // Zero, because the output was held from before the write began and none of the frame was taken.
  EXPECT_EQ(written.value, 0U);
}

}  // namespace
}  // namespace kalimbor::testing
