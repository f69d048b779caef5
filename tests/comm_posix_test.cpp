// The POSIX comm layer against pseudo-terminals: the test holds the master
// and plays the display, the layer opens the slave as its serial port.
#include "comm/posix/posix_comm.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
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

#include "comm/posix/bounded_write.h"
#include "comm/posix/line_settings.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;
using namespace comm;
using namespace comm::posix;

// What the device control block makes of `current`, termios alone.
Result<termios> TermiosFromDcb(const Dcb& dcb, const termios& current) {
  // The rest of the plan is dropped here. The error travels with the termios, so callers look at
  // the error before they use the value.
  const Result<LinePlan> plan = PlanLine(dcb, current);
  return {plan.value.tio, plan.error};
}

// The one port name the tests open. The fixture maps it to the slave of its own pty, and other
// tests install a map that ignores the name.
constexpr std::string_view kPort = R"(\\.\COM1)";

// The block the program sends with its default settings.
Dcb ProgramDcb() {
  Dcb dcb;
  dcb.DCBlength = kDcbLength;
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = kDtrControlDisable;
  dcb.fRtsControl = kRtsControlDisable;
  dcb.XonLim = 256;
  dcb.XoffLim = 256;
  dcb.ByteSize = 8;
  dcb.Parity = kNoParity;
  dcb.StopBits = kOneStopBit;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

// By the Win32 rule, multiplier times bytes plus constant, a write of the six bytes of kFrame may
// take 100 * 6 + 1000 = 1600 ms.
constexpr CommTimeouts kProgramTimeouts{
    .ReadIntervalTimeout = kMaxDword, .WriteTotalTimeoutMultiplier = 100, .WriteTotalTimeoutConstant = 1000};

// Begins with 0x00 and ends with 0xFF, so code that treated the data as a C string or cut it to
// seven bits would not deliver it whole.
const std::vector<std::byte> kFrame = Bytes({0x00, 0x54, 0x65, 0x78, 0x74, 0xFF});

std::vector<std::byte> Pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  // i * 7 alone repeats every 256 bytes, so a lost or doubled block of that size would go
  // unnoticed. The i / 251 term shifts the sequence: byte 0 is 0, while byte 256 is (1792 + 1) &
  // 0xFF = 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Gives the errno number and its system text together, for the failure messages.
std::string Describe(int error) { return std::to_string(error) + " (" + std::generic_category().message(error) + ")"; }

// The parts of a termios that make up the line, comparable as a whole.
struct Line {
  speed_t ispeed = 0;
  speed_t ospeed = 0;
  tcflag_t iflag = 0;
  tcflag_t oflag = 0;
  tcflag_t cflag = 0;
  tcflag_t lflag = 0;
  std::array<cc_t, NCCS> cc{};
  // Compares the control characters too, so a changed VMIN or XON character counts as a different
  // line.
  bool operator==(const Line&) const = default;

  // GoogleTest finds this by argument lookup and calls it when a comparison fails. Flags come out
  // in octal, the base termios headers use; cc takes part in the comparison but is not printed.
  friend void PrintTo(const Line& line, std::ostream* out) {
    *out << std::oct << "{ispeed 0" << line.ispeed << " ospeed 0" << line.ospeed << " iflag 0" << line.iflag
         << " oflag 0" << line.oflag << " cflag 0" << line.cflag << " lflag 0" << line.lflag << std::dec << "}";
  }
};

Line LineOf(const termios& tio) {
  // The speeds are read through the accessors, because POSIX does not say where a termios keeps
  // them. cc starts empty and is copied next, since a std::array cannot be initialised from a C
  // array.
  Line line{::cfgetispeed(&tio), ::cfgetospeed(&tio), tio.c_iflag, tio.c_oflag, tio.c_cflag, tio.c_lflag, {}};
  std::copy(std::begin(tio.c_cc), std::end(tio.c_cc), line.cc.begin());
  return line;
}

// Joins a fresh pseudo-terminal with the layer under test for each test. Tests act through comm_
// and look at the result through pty_, either at the slave's termios or at the bytes on the
// master. comm_ is declared last, so it is destroyed while the pty still exists.
class PortTest : public ::testing::Test {
 protected:
  PortTest() {
    // The slave path is captured by value, so the map does not depend on pty_ staying alive. Any
    // other name maps to an empty path, which stands for no device.
    comm_.SetDeviceMap(
        [slave = pty_.slave_path()](std::string_view path) { return path == kPort ? slave : std::string(); });
  }

  Handle Open() {
    const Result<Handle> opened = comm_.CreateFileA(kPort);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a handle. A test goes on after a failed open and fails again at its
    // next call.
    EXPECT_EQ(opened.error, 0) << Describe(opened.error);
    return opened.value;
  }

  // Opened and set up in the order the program does it.
  Handle Connect(const CommTimeouts& timeouts = kProgramTimeouts) {
    const Handle handle = Open();
    EXPECT_EQ(comm_.SetupComm(handle, 1024, 1024).error, 0);
    EXPECT_EQ(comm_.SetCommState(handle, ProgramDcb()).error, 0);
    EXPECT_EQ(comm_.SetCommTimeouts(handle, timeouts).error, 0);
    return handle;
  }

  std::uint32_t PendingInput(Handle handle) {
    // The count of received but unread bytes comes back as part of the error report. Asking does
    // not consume them, so the purge tests can poll this.
    const Result<CommErrors> errors = comm_.ClearCommError(handle);
    EXPECT_EQ(errors.error, 0) << Describe(errors.error);
    return errors.value.stat.cbInQue;
  }

  Pty pty_;
  PosixComm comm_;
};

// The COM number counts from 1 and ttyS from 0, so COM10 becomes ttyS9 and COM256, the highest
// accepted, ttyS255. An empty result means the name maps to no device.
TEST(DeviceMapTest, NamesTtySForComNumbersAndAbsolutePathsAsThemselves) {
  struct Case {
    std::string_view path;
    std::string device;
  };
  // Digits must be plain: no leading zero, sign, space or trailing character. The two entries with
  // a NUL give their length, since a view made from the literal alone would end at the NUL. Length
  // 9 is the eight characters of the COM1 path plus the NUL; length 18 is 16 characters, the NUL
  // and the x.
  const auto cases = std::to_array<Case>({
      {R"(\\.\COM1)", "/dev/ttyS0"},
      {R"(\\.\COM2)", "/dev/ttyS1"},
      {R"(\\.\COM10)", "/dev/ttyS9"},
      {R"(\\.\COM256)", "/dev/ttyS255"},
      {"", ""},
      {"COM1", ""},
      {R"(\\.\COM0)", ""},
      {R"(\\.\COM01)", ""},
      {R"(\\.\COM1x)", ""},
      {R"(\\.\COM)", ""},
      {R"(\\.\COM-1)", ""},
      {R"(\\.\COM+1)", ""},
      {R"(\\.\COM 1)", ""},
      {R"(\\.\com1)", ""},
      {R"(\\.\COM257)", ""},
      {R"(\\.\COM1000)", ""},
      {std::string_view("\\\\.\\COM1\0", 9), ""},
      {R"(\\.\/dev/ttyUSB0)", "/dev/ttyUSB0"},
      {R"(\\.\/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0)",
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0"},
      {R"(\\.\dev/ttyUSB0)", ""},
      {R"(\\.\./ttyUSB0)", ""},
      {R"(\\.\)", ""},
      {"/dev/ttyUSB0", ""},
      {std::string_view("\\\\.\\/dev/ttyUSB0\0x", 18), ""},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(PosixComm::DefaultDeviceMap(c.path), c.device) << c.path;
  }
}

// A directory of its own, removed with it.
struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalimbor-open-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and path is
    // taken from that buffer only afterwards. If it fails, the constructor throws and the
    // destructor does not run, so nothing is removed.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = pattern;
  }
  // A copy would remove the directory in its destructor while the first object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The overload with an error code reports failure without throwing, because an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

TEST(OpenTest, RefusesPathsThatNameNoTerminal) {
  const TempDir dir;
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the cases run.
  std::ofstream(dir.path + "/plain") << "not a terminal\n";
  struct Case {
    std::string device;
    int error;
  };
  // A name that leads nowhere gives ENOENT. Something that exists but is no terminal gives ENOTTY,
  // and that includes /dev/null, which is a character device.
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
    PosixComm comm;
    // Whatever name is asked for, the map returns the device of the case. It refers to c, which
    // outlives this comm object.
    comm.SetDeviceMap([&c](std::string_view) { return c.device; });
    const Result<Handle> opened = comm.CreateFileA(kPort);
    EXPECT_EQ(opened.error, c.error) << "'" << c.device << "': " << Describe(opened.error);
    EXPECT_EQ(opened.value, kInvalidHandle);
  }
}

// Opens `slave` from a new process, as another instance of the program
// would; returns the errno it failed with, 0 if it opened.
int OpenInOtherProcess(const std::string& slave, bool as_ordinary_user) {
  // Used as both the group and the user id when the child gives up root.
  constexpr gid_t kNobody = 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups go first and the user id last: once the process is no longer root, it may not change
    // its groups. The status 255 on failure matches neither 0 nor the errors the callers expect.
    if (as_ordinary_user && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(255);
    }
    // The child makes its own layer and opens the device anew. A descriptor inherited through fork
    // would share the parent's open file description, and with it the parent's flock.
    PosixComm comm;
    comm.SetDeviceMap([&slave](std::string_view) { return slave; });
    const Result<Handle> opened = comm.CreateFileA(kPort);
    // Closed as the program closes it: on a pty, a holder that just exits
    // leaves the kernel's exclusive flag behind.
    if (opened.ok()) comm.CloseHandle(opened.value);
    ::_exit(opened.error);
  }
  int status = 0;
  // -1 means that no answer came: the fork or the wait failed, or the child died from a signal. It
  // counts neither as opened nor as refused. An exit status carries eight bits, enough for Linux
  // errno values.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two locks can refuse, each with its own error: a terminal under TIOCEXCL fails the open with
// EBUSY, and a non-blocking flock fails with EWOULDBLOCK.
bool Refused(int error) { return error == EWOULDBLOCK || error == EBUSY; }

TEST_F(PortTest, HoldsTheDeviceExclusivelyUntilClosed) {
  // Only root can switch the child to another user, so the checks for an ordinary user depend on
  // this.
  const bool root = ::geteuid() == 0;
  const Handle first = Open();

  EXPECT_TRUE(Refused(comm_.CreateFileA(kPort).error)) << "second open in this process";
  EXPECT_TRUE(Refused(OpenInOtherProcess(pty_.slave_path(), false))) << "open from another process";
  if (root) {
    // Root passes TIOCEXCL, so above it was the flock that refused. An
    // ordinary user is stopped by the kernel's flag already.
    ASSERT_EQ(::chmod(pty_.slave_path().c_str(), 0666), 0);
    // The mode was widened to 0666 first; otherwise the open could fail on permissions, before the
    // exclusive flag was looked at.
    EXPECT_EQ(OpenInOtherProcess(pty_.slave_path(), true), EBUSY);
  }

  comm_.CloseHandle(first);
  // Both locks are gone: a pty keeps TIOCEXCL past the close unless cleared.
  EXPECT_EQ(OpenInOtherProcess(pty_.slave_path(), root), 0);
  EXPECT_EQ(OpenInOtherProcess(pty_.slave_path(), false), 0);
  // The two children opened and closed the port in between, so this also shows that they left no
  // lock behind.
  const Result<Handle> again = comm_.CreateFileA(kPort);
  EXPECT_EQ(again.error, 0) << Describe(again.error);
}

TEST_F(PortTest, ProgramBlockMakesARaw9600Baud8N1Line) {
  const Handle handle = Open();
  // If the pty were raw from the start, the checks below would pass without SetCommState doing
  // anything.
  ASSERT_NE(pty_.SlaveTermios().c_lflag & ICANON, 0U) << "a new pty starts cooked";

  ASSERT_EQ(comm_.SetCommState(handle, ProgramDcb()).error, 0);
  const termios tio = pty_.SlaveTermios();
  EXPECT_EQ(::cfgetospeed(&tio), B9600);
  EXPECT_EQ(::cfgetispeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0U);
  // CLOCAL ignores the modem control lines, CREAD turns the receiver on, and HUPCL lowers the
  // lines at the last close.
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK), 0U);
  EXPECT_EQ(tio.c_oflag & OPOST, 0U);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0U);
  // With VMIN and VTIME both 0, a read returns at once with whatever is there, even if that is
  // nothing.
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  EXPECT_EQ(tio.c_cc[VSTART], 0x11);
  EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
}

TEST_F(PortTest, EveryFieldThePtyCarriesIsHonouredAndUndoneByTheNextBlock) {
  const Handle handle = Open();
  ASSERT_EQ(comm_.SetCommState(handle, ProgramDcb()).error, 0);
  // The baseline that the line must return to after each case.
  const Line program = LineOf(pty_.SlaveTermios());

  // The masks pick out the flags the cases are about. IXANY is in the input mask though no case
  // expects it, so turning it on by accident would fail.
  constexpr tcflag_t kControl = CSTOPB | CRTSCTS;
  constexpr tcflag_t kInput = INPCK | IXON | IXOFF | IXANY;
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to plain function pointers.
    void (*change)(Dcb&);
    speed_t speed;
    tcflag_t control;
    tcflag_t input;
    cc_t start;
    cc_t stop;
  };
  // Each case expects exact flags, so a flag that is missing and one too many both fail. The
  // CTS/RTS case sets two fields because termios has one flag, CRTSCTS, for both directions. The
  // last case expects the program's own flags: DTR and RTS levels are modem lines and not part of
  // a termios.
  const auto cases = std::to_array<Case>({
      {"19200 baud, 2 stop bits", [](Dcb& d) { d.BaudRate = 19200, d.StopBits = kTwoStopBits; }, B19200, CSTOPB, 0,
       0x11, 0x13},
      {"115200 baud, CTS/RTS handshake",
       [](Dcb& d) { d.BaudRate = 115200, d.fOutxCtsFlow = 1, d.fRtsControl = kRtsControlHandshake; }, B115200, CRTSCTS,
       0, 0x11, 0x13},
      {"4000000 baud", [](Dcb& d) { d.BaudRate = 4000000; }, B4000000, 0, 0, 0x11, 0x13},
      {"110 baud, parity checked", [](Dcb& d) { d.BaudRate = 110, d.fParity = 1; }, B110, 0, INPCK, 0x11, 0x13},
      {"XON/XOFF both ways, own characters", [](Dcb& d) { d.fOutX = 1, d.fInX = 1, d.XonChar = 'Q', d.XoffChar = 'S'; },
       B9600, 0, IXON | IXOFF, 'Q', 'S'},
      {"XON/XOFF towards us only, sending on after XOFF", [](Dcb& d) { d.fInX = 1, d.fTXContinueOnXoff = 1; }, B9600, 0,
       IXOFF, 0x11, 0x13},
      {"DTR and RTS on", [](Dcb& d) { d.fDtrControl = kDtrControlEnable, d.fRtsControl = kRtsControlEnable; }, B9600, 0,
       0, 0x11, 0x13},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the program's block each time, so a case differs from it in the named fields
    // alone.
    Dcb dcb = ProgramDcb();
    c.change(dcb);
    ASSERT_EQ(comm_.SetCommState(handle, dcb).error, 0);
    const termios tio = pty_.SlaveTermios();
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & kControl, c.control);
    EXPECT_EQ(tio.c_iflag & kInput, c.input);
    EXPECT_EQ(tio.c_cc[VSTART], c.start);
    EXPECT_EQ(tio.c_cc[VSTOP], c.stop);

    // Going back to the program's block shows that flags are cleared as well as set: CSTOPB from
    // the first case, for example, must be gone here.
    ASSERT_EQ(comm_.SetCommState(handle, ProgramDcb()).error, 0);
    EXPECT_EQ(LineOf(pty_.SlaveTermios()), program) << "a field stuck from the block before";
  }
}

// A pty runs 8 data bits without parity whatever it is asked, so data bits
// and parity are checked on the termios the block becomes.
TEST(TermiosFromDcbTest, BuildsEachFrameRawFromAnyStartingPoint) {
  termios cooked{};
  // Every flag starts on and every control character holds an odd value, so a bit the builder
  // merely leaves alone shows up in the checks below.
  cooked.c_iflag = ~tcflag_t{0};
  cooked.c_oflag = ~tcflag_t{0};
  cooked.c_cflag = ~tcflag_t{0};
  cooked.c_lflag = ~tcflag_t{0};
  std::fill(std::begin(cooked.c_cc), std::end(cooked.c_cc), cc_t{0x7F});

  constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  struct Case {
    const char* name;
    std::uint8_t byte_size;
    std::uint8_t parity;
    std::uint8_t stop_bits;
    tcflag_t frame;
  };
  // Mark and space parity are both PARENB with CMSPAR, and PARODD tells mark from space. Termios
  // has a single flag for more than one stop bit, so 1.5 stop bits at 5 data bits and 2 stop bits
  // at the other sizes both become CSTOPB.
  const auto cases = std::to_array<Case>({
      {"8N1", 8, kNoParity, kOneStopBit, CS8},
      {"7E2", 7, kEvenParity, kTwoStopBits, CS7 | PARENB | CSTOPB},
      {"8O1", 8, kOddParity, kOneStopBit, CS8 | PARENB | PARODD},
      {"8, mark parity, 1", 8, kMarkParity, kOneStopBit, CS8 | PARENB | PARODD | CMSPAR},
      {"8, space parity, 1", 8, kSpaceParity, kOneStopBit, CS8 | PARENB | CMSPAR},
      {"6N2", 6, kNoParity, kTwoStopBits, CS6 | CSTOPB},
      {"5N1.5", 5, kNoParity, kOne5StopBits, CS5 | CSTOPB},
      {"5N1", 5, kNoParity, kOneStopBit, CS5},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dcb dcb = ProgramDcb();
    dcb.ByteSize = c.byte_size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop_bits;
    const Result<termios> built = TermiosFromDcb(dcb, cooked);
    ASSERT_EQ(built.error, 0) << Describe(built.error);
    const termios& tio = built.value;
    EXPECT_EQ(tio.c_cflag & kFrameBits, c.frame);
    // Linux keeps the speed code in c_cflag, which started with all bits set, so the old bits must
    // be cleared before the new speed goes in.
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

// Valid, and unlike the program's block in speed, stop bits and flow
// control: applied by mistake, it would show.
Dcb OtherValidDcb() {
  Dcb dcb = ProgramDcb();
  dcb.BaudRate = 19200;
  dcb.StopBits = kTwoStopBits;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  dcb.XonChar = 'Q';
  dcb.XoffChar = 'S';
  return dcb;
}

TEST_F(PortTest, BlockWithAFieldLinuxCannotHonourIsRefusedUntouched) {
  // Shows that the block is accepted as it stands, so each refusal below comes from the one change
  // its case makes.
  ASSERT_TRUE(TermiosFromDcb(OtherValidDcb(), termios{}).ok());
  const Handle handle = Open();
  ASSERT_EQ(comm_.SetCommState(handle, ProgramDcb()).error, 0);
  const Line program = LineOf(pty_.SlaveTermios());

  struct Case {
    const char* name;
    void (*change)(Dcb&);
  };
  // 14400, 56000, 128000 and 256000 baud have no speed constant in Linux's termios. The 5 data bit
  // case changes only ByteSize, since the starting block already has two stop bits. CTS flow and
  // RTS handshake are refused one without the other, because CRTSCTS switches both.
  const auto cases = std::to_array<Case>({
      {"DCBlength 0", [](Dcb& d) { d.DCBlength = 0; }},
      {"DCBlength 27", [](Dcb& d) { d.DCBlength = kDcbLength - 1; }},
      {"fBinary 0", [](Dcb& d) { d.fBinary = 0; }},
      {"0 baud", [](Dcb& d) { d.BaudRate = 0; }},
      {"14400 baud", [](Dcb& d) { d.BaudRate = 14400; }},
      {"56000 baud", [](Dcb& d) { d.BaudRate = 56000; }},
      {"128000 baud", [](Dcb& d) { d.BaudRate = 128000; }},
      {"256000 baud", [](Dcb& d) { d.BaudRate = 256000; }},
      {"ByteSize 4", [](Dcb& d) { d.ByteSize = 4; }},
      {"ByteSize 9", [](Dcb& d) { d.ByteSize = 9; }},
      {"Parity 5", [](Dcb& d) { d.Parity = 5; }},
      {"StopBits 3", [](Dcb& d) { d.StopBits = 3; }},
      {"1.5 stop bits with 8 data bits", [](Dcb& d) { d.StopBits = kOne5StopBits; }},
      {"2 stop bits with 5 data bits", [](Dcb& d) { d.ByteSize = 5; }},
      {"error character replacement", [](Dcb& d) { d.fParity = 1, d.fErrorChar = 1, d.ErrorChar = '?'; }},
      {"fNull", [](Dcb& d) { d.fNull = 1; }},
      {"fOutxDsrFlow", [](Dcb& d) { d.fOutxDsrFlow = 1; }},
      {"fDsrSensitivity", [](Dcb& d) { d.fDsrSensitivity = 1; }},
      {"RTS toggle", [](Dcb& d) { d.fRtsControl = kRtsControlToggle; }},
      {"fRtsControl 4", [](Dcb& d) { d.fRtsControl = 4; }},
      {"DTR handshake", [](Dcb& d) { d.fDtrControl = kDtrControlHandshake; }},
      {"fDtrControl 3", [](Dcb& d) { d.fDtrControl = 3; }},
      {"CTS flow without RTS handshake", [](Dcb& d) { d.fOutxCtsFlow = 1; }},
      {"RTS handshake without CTS flow", [](Dcb& d) { d.fRtsControl = kRtsControlHandshake; }},
      {"flag byte 2", [](Dcb& d) { d.fOutX = 2; }},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dcb dcb = OtherValidDcb();
    c.change(dcb);
    EXPECT_EQ(comm_.SetCommState(handle, dcb).error, EINVAL);
    // The starting block differs from the program's in speed, stop bits and flow control, so even
    // a partly applied block would show here.
    EXPECT_EQ(LineOf(pty_.SlaveTermios()), program);
  }
}

TEST_F(PortTest, BlockTheDeviceDoesNotTakeIsRefusedAndUndone) {
  const Handle handle = Open();
  ASSERT_EQ(comm_.SetCommState(handle, ProgramDcb()).error, 0);
  const Line program = LineOf(pty_.SlaveTermios());

  // The pty's driver keeps 8 data bits and no parity and still reports
  // success, after taking the speed and stop bits.
  struct Case {
    const char* name;
    std::uint8_t byte_size;
    std::uint8_t parity;
    std::uint8_t stop_bits;
  };
  const auto cases = std::to_array<Case>({
      {"7E2", 7, kEvenParity, kTwoStopBits},
      {"8O1", 8, kOddParity, kOneStopBit},
      {"8, mark parity, 2", 8, kMarkParity, kTwoStopBits},
      {"5N1.5", 5, kNoParity, kOne5StopBits},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dcb dcb = ProgramDcb();
    // A speed other than the program's 9600 baud, so that what the driver did accept has to be
    // undone.
    dcb.BaudRate = 19200;
    dcb.ByteSize = c.byte_size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop_bits;
    ASSERT_TRUE(TermiosFromDcb(dcb, termios{}).ok()) << "the block itself is valid";
    // tcsetattr succeeds if it could make any of the changes, so success from the driver does not
    // prove that the line is as asked. The refusal must come from looking at what the device
    // really took.
    EXPECT_EQ(comm_.SetCommState(handle, dcb).error, EINVAL);
    EXPECT_EQ(LineOf(pty_.SlaveTermios()), program);
  }
}

TEST_F(PortTest, FrameArrivesByteExact) {
  const Handle handle = Connect();
  const Result<std::size_t> written = comm_.WriteFile(handle, kFrame);
  EXPECT_EQ(written.error, 0) << Describe(written.error);
  EXPECT_EQ(written.value, kFrame.size());
  EXPECT_EQ(pty_.Receive(kFrame.size()), kFrame);
  // Nothing may follow the frame, such as a byte added by output processing.
  EXPECT_TRUE(pty_.ReceiveUntilQuiet(100ms).empty());

  // Writing nothing is a success with a count of 0, not an error.
  const Result<std::size_t> nothing = comm_.WriteFile(handle, {});
  EXPECT_EQ(nothing.error, 0);
  EXPECT_EQ(nothing.value, 0U);
}

TEST_F(PortTest, RequestLargerThanTheDriverBuffersIsHandedOverWhole) {
  // The time-out only turns a hang into a failure.
  const Handle handle = Connect(CommTimeouts{.WriteTotalTimeoutConstant = 60'000});
  const std::vector<std::byte> bytes = Pattern(std::size_t{256} * 1024);
  std::vector<std::byte> received;
  // The reader must run alongside the write: 256 KiB do not fit between slave and master, so the
  // write can finish only while somebody drains the other end.
  std::thread device([&] { received = pty_.Receive(bytes.size(), 60s); });
  const Result<std::size_t> written = comm_.WriteFile(handle, bytes);
  // received belongs to the reader thread until this join, so it is compared only afterwards.
  device.join();
  EXPECT_EQ(written.error, 0) << Describe(written.error);
  EXPECT_EQ(written.value, bytes.size());
  // Compared inside EXPECT_TRUE, so a mismatch prints two sizes and not two buffers of 256 KiB.
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " of " << bytes.size() << " bytes";
}

struct TimeoutCase {
  const char* name;
  CommTimeouts timeouts;
  // Lets GoogleTest show the name of the case in place of a dump of the object's bytes.
  friend void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }
};

class StalledReaderTest : public PortTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(StalledReaderTest, WriteTimesOutCountingOnlyTheBytesTaken) {
  // A constant of 200 ms without a multiplier keeps the fill short. With a multiplier, 1 MiB of
  // data would stretch the limit enormously.
  const Handle handle = Connect(CommTimeouts{.WriteTotalTimeoutConstant = 200});
  // The display stops reading: fill everything between us and it.
  const std::vector<std::byte> fill = Pattern(std::size_t{1024} * 1024);
  const Result<std::size_t> filled = comm_.WriteFile(handle, fill);
  ASSERT_EQ(filled.error, ETIMEDOUT) << Describe(filled.error);
  ASSERT_GT(filled.value, 0U);
  // The fill must stop partway. Had all of it been taken, the path would not be full and the next
  // write would have no reason to time out.
  ASSERT_LT(filled.value, fill.size());

  const CommTimeouts& timeouts = GetParam().timeouts;
  // The limits of the case are set on the open handle once the path is full. For the six bytes of
  // kFrame, "Short" allows 1 * 6 + 200 = 206 ms and "Program" 1600 ms.
  ASSERT_EQ(comm_.SetCommTimeouts(handle, timeouts).error, 0);
  const Result<std::size_t> written = comm_.WriteFile(handle, kFrame);
  EXPECT_EQ(written.error, ETIMEDOUT) << Describe(written.error);
  // Some of the frame may still find room, so the count need not be 0, but it must be short of the
  // whole.
  EXPECT_LT(written.value, kFrame.size());

  // The display reads again: exactly what was reported as taken arrives.
  std::vector<std::byte> expected(fill.begin(), fill.begin() + static_cast<std::ptrdiff_t>(filled.value));
  // The expected stream is the counted part of the fill followed by the counted part of the frame,
  // with no gap between them.
  expected.insert(expected.end(), kFrame.begin(), kFrame.begin() + static_cast<std::ptrdiff_t>(written.value));
  std::vector<std::byte> received = pty_.Receive(expected.size());
  // Reads on past the expected length, so bytes that were sent but not counted are caught as well
  // as bytes counted but not sent.
  const std::vector<std::byte> more = pty_.ReceiveUntilQuiet(100ms);
  received.insert(received.end(), more.begin(), more.end());
  EXPECT_TRUE(received == expected) << "received " << received.size() << " bytes, reported " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Timeouts, StalledReaderTest,
                         ::testing::Values(TimeoutCase{"Short", CommTimeouts{.WriteTotalTimeoutMultiplier = 1,
                                                                             .WriteTotalTimeoutConstant = 200}},
                                           TimeoutCase{"Program", kProgramTimeouts}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& tested) {
                           // GoogleTest appends this to the test name, so the names in the table
                           // must be unique and use letters, digits or underscores.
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
  // The write is 6 bytes, and at the deadline what the driver still holds counts as not sent: 5
  // held gives 6 - 5 = 1, and 9 held gives 0, not a negative number. A failed reading keeps the
  // full count of 6 and passes on its error. The case without a deadline must end in a reading of
  // 0, or the wait would not return.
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
    // Each call takes the next reading. The index stops at the last one, so "stuck past the
    // deadline" goes on reporting 5 bytes held.
    const auto held = [&] { return c.readings[std::min(next++, c.readings.size() - 1)]; };
    // 50 ms leaves room for many polls at the 1 ms interval passed below, so the scripts that
    // drain finish well before it.
    const auto deadline = c.has_deadline ? std::optional(std::chrono::steady_clock::now() + 50ms) : std::nullopt;
    const Result<std::size_t> result = WaitUntilSent(held, 6, deadline, 1ms);
    EXPECT_EQ(result.value, c.expected.value);
    EXPECT_EQ(result.error, c.expected.error);
  }
}

TEST_F(PortTest, HeldOutputWaitsWithoutHoldingUpOtherCalls) {
  const Handle handle = Connect(CommTimeouts{.WriteTotalTimeoutConstant = 30'000});
  // After XOFF the port holds its output back, which keeps the write below waiting for as long as
  // the test needs.
  ASSERT_EQ(comm_.EscapeCommFunction(handle, EscapeFunction::kSetXoff).error, 0);
  // Atomic because the test reads it while the writer is still running. written is a plain value
  // and is read only after the join.
  std::atomic<bool> returned{false};
  Result<std::size_t> written;
  std::thread writer([&] {
    written = comm_.WriteFile(handle, kFrame);
    returned = true;
  });

  EXPECT_TRUE(pty_.ReceiveUntilQuiet(100ms).empty()) << "output went out while held";
  // What the UI and event threads call while a write waits.
  EXPECT_EQ(comm_.GetCommModemStatus(handle).error, 0);
  EXPECT_EQ(comm_.ClearCommError(handle).error, 0);
  EXPECT_EQ(comm_.SetCommMask(handle, kAllEvents).error, 0);
  // The write is still pending after the three calls, so none of them can have waited for it to
  // end. The 30 s limit is far longer than the 100 ms spent above.
  EXPECT_FALSE(returned) << "the calls above waited for the write";

  // XON releases the output. The writer must be let go before the join, which would otherwise last
  // until the write timed out.
  EXPECT_EQ(comm_.EscapeCommFunction(handle, EscapeFunction::kSetXon).error, 0);
  writer.join();
  EXPECT_EQ(written.error, 0) << Describe(written.error);
  EXPECT_EQ(written.value, kFrame.size());
  EXPECT_EQ(pty_.Receive(kFrame.size()), kFrame);
}

struct PurgeCase {
  const char* name;
  std::uint32_t flags;
  int error;
  // Says whether the unread input must survive the purge, as it must when the flags are refused.
  bool input_kept;
  friend void PrintTo(const PurgeCase& c, std::ostream* out) { *out << c.name; }
};

class PurgeTest : public PortTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeTest, ClearsOnlyWhatItIsAskedTo) {
  const PurgeCase& c = GetParam();
  const Handle handle = Connect();
  // The display sends; nobody reads.
  const std::vector<std::byte> sent = Bytes({'r', 'e', 'a', 'd', 'y'});
  ASSERT_TRUE(pty_.Send(sent));
  // Bytes sent on the master reach the slave's queue a little later. Purging before they arrive
  // would let them come in afterwards and spoil the count.
  ASSERT_TRUE(Eventually([&] { return PendingInput(handle) == sent.size(); }));

  EXPECT_EQ(comm_.PurgeComm(handle, c.flags).error, c.error);
  EXPECT_EQ(PendingInput(handle), c.input_kept ? sent.size() : 0U);
}

// Clearing output or aborting leaves received bytes alone. An unknown bit refuses the whole
// request: with the input flag and 0x10 together, the input is still there afterwards, so the
// flags must be checked before anything is cleared.
INSTANTIATE_TEST_SUITE_P(Flags, PurgeTest,
                         ::testing::Values(PurgeCase{"ClearInput", kPurgeRxClear, 0, false},
                                           PurgeCase{"ClearBoth", kPurgeTxClear | kPurgeRxClear, 0, false},
                                           PurgeCase{"ClearOutput", kPurgeTxClear, 0, true},
                                           PurgeCase{"AbortBoth", kPurgeTxAbort | kPurgeRxAbort, 0, true},
                                           PurgeCase{"ClearInputWithUnknownBit", kPurgeRxClear | 0x10, EINVAL, true},
                                           PurgeCase{"HighBit", 0x80000000U, EINVAL, true}),
                         [](const ::testing::TestParamInfo<PurgeCase>& tested) {
                           return std::string(tested.param.name);
                         });

TEST_F(PortTest, PortWithoutModemLinesReadsAllOffAndTakesLineControls) {
  const Handle handle = Connect();
  const Result<std::uint32_t> status = comm_.GetCommModemStatus(handle);
  EXPECT_EQ(status.error, 0) << Describe(status.error);
  // A pty has no modem lines to read. That counts as all lines off and not as an error, so a
  // caller can poll any port the same way.
  EXPECT_EQ(status.value, 0U);

  const Result<CommErrors> errors = comm_.ClearCommError(handle);
  EXPECT_EQ(errors.error, 0) << Describe(errors.error);
  EXPECT_EQ(errors.value.errors, 0U);
  EXPECT_EQ(errors.value.stat, ComStat{});

  // Each setting is followed by its opposite, and XOFF comes before XON, so the port does not end
  // up in break or with its output held.
  for (const EscapeFunction function :
       {EscapeFunction::kSetRts, EscapeFunction::kClrRts, EscapeFunction::kSetDtr, EscapeFunction::kClrDtr,
        EscapeFunction::kSetBreak, EscapeFunction::kClrBreak, EscapeFunction::kSetXoff, EscapeFunction::kSetXon}) {
    EXPECT_EQ(comm_.EscapeCommFunction(handle, function).error, 0)
        << "function " << static_cast<std::uint32_t>(function);
  }
  // The cast makes values that are no enumerator, as a raw number from a caller could be. They
  // must be refused and not passed over in silence.
  for (const std::uint32_t code : {0U, 7U, 10U, 0xFFFFFFFFU}) {
    EXPECT_EQ(comm_.EscapeCommFunction(handle, static_cast<EscapeFunction>(code)).error, EINVAL) << "function " << code;
  }
}

TEST_F(PortTest, EventMaskTakesKnownEventsOnly) {
  const Handle handle = Open();
  struct Case {
    std::uint32_t mask;
    int error;
  };
  // An empty mask is valid and asks for no events. Each refused mask has a single bit outside the
  // known events.
  const auto cases = std::to_array<Case>({
      {0, 0},
      {kAllEvents, 0},
      {kEvRxFlag | kEvTxEmpty, 0},
      {0x200, EINVAL},
      {0x800, EINVAL},
      {0x80000000U, EINVAL},
  });
  for (const auto& c : cases) {
    EXPECT_EQ(comm_.SetCommMask(handle, c.mask).error, c.error) << std::hex << "mask 0x" << c.mask;
  }
}

struct Operation {
  const char* name;
  // The calls return different result types. Each wrapper keeps just the error, so one loop can
  // run them all.
  std::function<ErrorCode(PosixComm&, Handle)> call;
};

const std::vector<Operation>& DeviceOperations() {
  // Holds the calls that must notice a lost device, each with valid arguments, so that the handle
  // or the device is the one thing that can make them fail. Built at the first call and shared
  // from then on.
  static const std::vector<Operation> operations = {
      {"WriteFile", [](PosixComm& c, Handle h) { return c.WriteFile(h, kFrame).error; }},
      {"GetCommModemStatus", [](PosixComm& c, Handle h) { return c.GetCommModemStatus(h).error; }},
      {"ClearCommError", [](PosixComm& c, Handle h) { return c.ClearCommError(h).error; }},
      {"EscapeCommFunction SETRTS",
       [](PosixComm& c, Handle h) { return c.EscapeCommFunction(h, EscapeFunction::kSetRts).error; }},
      {"EscapeCommFunction SETBREAK",
       [](PosixComm& c, Handle h) { return c.EscapeCommFunction(h, EscapeFunction::kSetBreak).error; }},
      {"SetCommState", [](PosixComm& c, Handle h) { return c.SetCommState(h, ProgramDcb()).error; }},
      {"PurgeComm", [](PosixComm& c, Handle h) { return c.PurgeComm(h, kPurgeTxClear | kPurgeRxClear).error; }},
  };
  return operations;
}

TEST_F(PortTest, HandleNotOpenIsRefusedWithEbadf) {
  // A copy, because calls are added that the shared list must not have: they check the handle but
  // are not expected to report a lost device.
  std::vector<Operation> operations = DeviceOperations();
  operations.insert(
      operations.end(),
      {
          {"WriteFile, nothing", [](PosixComm& c, Handle h) { return c.WriteFile(h, {}).error; }},
          {"SetupComm", [](PosixComm& c, Handle h) { return c.SetupComm(h, 1024, 1024).error; }},
          {"SetCommTimeouts", [](PosixComm& c, Handle h) { return c.SetCommTimeouts(h, kProgramTimeouts).error; }},
          {"SetCommMask", [](PosixComm& c, Handle h) { return c.SetCommMask(h, 0).error; }},
          {"PurgeComm, abort", [](PosixComm& c, Handle h) { return c.PurgeComm(h, kPurgeTxAbort).error; }},
          {"PurgeComm, bad flags", [](PosixComm& c, Handle h) { return c.PurgeComm(h, 0x10).error; }},
          {"EscapeCommFunction, bad code",
           [](PosixComm& c, Handle h) { return c.EscapeCommFunction(h, static_cast<EscapeFunction>(0)).error; }},
      });
  // Opened and closed at once to get a value that was valid a moment ago.
  const Handle closed = Open();
  comm_.CloseHandle(closed);
  struct HandleCase {
    const char* name;
    Handle handle;
  };
  // The master is a live descriptor that this layer did not hand out, so asking the kernel whether
  // a number is open is not enough. 1 << 40 does not fit an int: cut to 32 bits it would become 0,
  // the standard input.
  const auto handles = std::to_array<HandleCase>({
      {"invalid", kInvalidHandle},
      {"closed", closed},
      {"open descriptor not ours", pty_.master()},
      {"beyond any descriptor", Handle{1} << 40},
  });
  for (const auto& h : handles) {
    for (const Operation& operation : operations) {
      // The handle is judged before the other arguments: bad flags, a bad function code and an
      // empty write all give EBADF here, not EINVAL or success.
      EXPECT_EQ(operation.call(comm_, h.handle), EBADF) << operation.name << ", handle " << h.name;
    }
    // Closing such a handle must do nothing, including the second close of the one already closed.
    comm_.CloseHandle(h.handle);
  }
  // F_GETFD fails on a closed descriptor, so any other answer means that the test's own end of the
  // pty is still open.
  EXPECT_NE(::fcntl(pty_.master(), F_GETFD), -1) << "CloseHandle closed a descriptor it does not own";
}

TEST_F(PortTest, VanishedDeviceFailsWithEioAndStillCloses) {
  // A limit only to turn a hang into a failure.
  const Handle handle = Connect(CommTimeouts{.WriteTotalTimeoutConstant = 10'000});
  // Closing the master hangs up the slave, which is how a pulled-out adapter looks to the layer.
  pty_.CloseMaster();

  for (const Operation& operation : DeviceOperations()) {
    EXPECT_EQ(operation.call(comm_, handle), EIO) << operation.name;
  }
  EXPECT_EQ(comm_.WriteFile(handle, kFrame).value, 0U);

  comm_.CloseHandle(handle);
  // EBADF and not EIO: after the close the handle is unknown, so the lost device is no longer
  // asked.
  EXPECT_EQ(comm_.GetCommModemStatus(handle).error, EBADF);
}

TEST_F(PortTest, DeviceVanishingDuringAWriteEndsItWithEio) {
  const Handle handle = Connect(CommTimeouts{.WriteTotalTimeoutConstant = 30'000});
  // Holding the output keeps the write from finishing before the master is closed.
  ASSERT_EQ(comm_.EscapeCommFunction(handle, EscapeFunction::kSetXoff).error, 0);
  Result<std::size_t> written;
  std::thread writer([&] { written = comm_.WriteFile(handle, kFrame); });
  // Whether the writer is waiting yet or not, it meets the hang-up.
  std::this_thread::sleep_for(100ms);
  pty_.CloseMaster();
  writer.join();
  // The hang-up must end the wait with EIO, well before the 30 s limit would end it with
  // ETIMEDOUT.
  EXPECT_EQ(written.error, EIO) << Describe(written.error);
  // The output was held all along, so no byte may be reported as taken.
  EXPECT_EQ(written.value, 0U);
}

}  // namespace
}  // namespace kalimbor::testing
