// The remembered port: where its file lies, what reads back, and files that
// are missing, broken or cannot be written. Each test has a configuration
// directory of its own in XDG_CONFIG_HOME, never the user's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/config_files.h"
#include "config/lock_file.h"
#include "config/port_memory.h"

namespace kalimbor::testing {
namespace {

using config::PortMemory;

// Drives PortMemory through the default path, which the fixture points into the test's own
// directory, or through a path given outright. Remember writes the port's name into an INI file
// and returns whether it did; Last reads it back, or gives nullopt when there is no usable name.
// The tests use a new object for almost every call, so that a name can pass from one to the next
// only through the file. Failures must show as return values, without a long wait.
class PortMemoryTest : public ConfigDir {
 protected:
  [[nodiscard]] std::string File() const { return Path("kalimbor/kalimbor.conf"); }

  void WriteFile(const std::string& contents) const { Write(File(), contents); }

  // Built after dir_, which belongs to the base class, and destroyed before it, so the variable is
  // put back before the directory it names is removed.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.Dir()};
};

TEST_F(PortMemoryTest, DefaultFileFollowsXdgConfigHomeElseHomeConfig) {
  const ScopedEnv home("HOME", Path("home"));
  const std::string fallback = Path("home/.config/kalimbor/kalimbor.conf");
  struct Case {
    std::optional<std::string> xdg;
    std::string file;
  };
  // An absolute path is taken even if it does not exist yet. An unset, empty or relative value
  // falls back to .config under HOME.
  const std::vector<Case> table = {
      {dir_.Dir(), File()},
      {Path("with space/cfg"), Path("with space/cfg/kalimbor/kalimbor.conf")},
      {std::nullopt, fallback},
      {std::string(""), fallback},
      {std::string("relative/cfg"), fallback},
      {std::string("./cfg"), fallback},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.xdg ? *c.xdg : std::string("(unset)"));
    // Hides the fixture's value for one pass and puts it back at the end of the pass.
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(PortMemory::DefaultFile(), c.file);
  }
}

// HOME as the program always took it: cleaned, "/" when there is none.
TEST_F(PortMemoryTest, HomeIsTakenAsItWasAlwaysTaken) {
  const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  struct Case {
    std::optional<std::string> home;
    std::string file;
  };
  // In the second row the double slash becomes one, the dot goes, and x/.. cancels out, which
  // leaves /home/pokladna. Without a home, "/" is followed by "/.config", hence the two slashes.
  const std::vector<Case> table = {
      {std::string("/home/pokladna/"), "/home/pokladna/.config/kalimbor/kalimbor.conf"},
      {std::string("/home//pokladna/./x/.."), "/home/pokladna/.config/kalimbor/kalimbor.conf"},
      {std::nullopt, "//.config/kalimbor/kalimbor.conf"},
      {std::string(""), "//.config/kalimbor/kalimbor.conf"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.home ? *c.home : std::string("(unset)"));
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(PortMemory::DefaultFile(), c.file);
  }
}

TEST_F(PortMemoryTest, RememberedNameReadsBackInAnotherInstance) {
  const std::vector<std::string> names = {
      "COM1",
      "/dev/ttyUSB0",
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2X9B-if00-port0",
      "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
      "rfcomm2217://host:2217",
      "My Port 2",
      " spaces around ",
      "a, b",           // unquoted, INI would read a list
      "@ByteArray(x)",  // unescaped, a byte array
      "x=y;z#w",
      "\"quoted\"",
      "back\\slash",
      "port ľščťžý",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each pass writes over the name of the pass before, so a stale value would show as a
    // mismatch.
    EXPECT_TRUE(PortMemory().Remember(name));
    EXPECT_EQ(PortMemory().Last(), name);
  }
  EXPECT_TRUE(Exists(File()));
}

TEST_F(PortMemoryTest, RememberMakesTheMissingDirectories) {
  const std::string file = Path("a/b/c/kalimbor.conf");
  EXPECT_EQ(PortMemory(file).Last(), std::nullopt);
  EXPECT_TRUE(PortMemory(file).Remember("COM2"));
  EXPECT_EQ(PortMemory(file).Last(), "COM2");
}

TEST_F(PortMemoryTest, NothingRememberedWithoutTheFile) {
  EXPECT_EQ(PortMemory().Last(), std::nullopt);
  EXPECT_FALSE(Exists(File())) << "reading made the file";
}

TEST_F(PortMemoryTest, UnusableContentsReadAsNothingAndAreWrittenAfresh) {
  struct Case {
    const char* what;
    std::string contents;
  };
  // The last row gives its length, 19, because a string made from the bare literal would end at
  // the first NUL and be empty.
  const std::vector<Case> table = {
      {"empty file", ""},
      {"another key only", "[port]\nother=COM1\n"},
      {"the key outside its group", "last=COM1\n"},
      {"empty value", "[port]\nlast=\n"},
      {"a list", "[port]\nlast=COM1, COM2\n"},
      {"a byte array", "[port]\nlast=@ByteArray(COM1)\n"},
      {"another type", "[port]\nlast=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n"},
      {"a control character", "[port]\nlast=COM\x01\x31\n"},
      {"bytes that are not UTF-8", "[port]\nlast=COM\xff\xfe\n"},
      {"broken", std::string("[port\nlast=\x01\xff")},
      {"NUL bytes", std::string("\0\0[port]\nlast=\0COM1", 19)},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    WriteFile(c.contents);
    EXPECT_EQ(PortMemory().Last(), std::nullopt);
    // Contents that cannot be read must not block the next write, not even those of a broken file.
    EXPECT_TRUE(PortMemory().Remember("/dev/ttyACM0"));
    EXPECT_EQ(PortMemory().Last(), "/dev/ttyACM0");
  }
}

// What another program or an older Kalimbor left in the file stays, byte
// for byte: only the value of [port] last is written.
TEST_F(PortMemoryTest, EveryOtherLineOfTheFileStays) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // Only the value is replaced, up to the semicolon, so "COM1 ; old" loses the space before its
  // comment. A new key goes right below its section's line, and a new section goes to the end
  // after an empty line, with the missing line end added first. Of two sections with the same name
  // the later one is changed, since its key is the one that is read.
  const std::vector<Case> table = {
      {"as Kalimbor wrote it", "[port]\nlast=COM1\n", "[port]\nlast=/dev/ttyACM0\n"},
      {"other sections and keys, a comment",
       "; kept\n[General]\nx=1\n\n[port]\nbefore=a, b\nlast=COM1 ; old\nafter=@Variant(\\0)\n\n[z]\nk=\"v\"\n",
       "; kept\n[General]\nx=1\n\n[port]\nbefore=a, b\nlast=/dev/ttyACM0; old\nafter=@Variant(\\0)\n\n[z]\nk=\"v\"\n"},
      {"no key yet", "[port]\nother=1\n", "[port]\nlast=/dev/ttyACM0\nother=1\n"},
      {"no section yet", "[a]\nb=c\n", "[a]\nb=c\n\n[port]\nlast=/dev/ttyACM0\n"},
      {"no line end at the end", "[a]\nb=c", "[a]\nb=c\n\n[port]\nlast=/dev/ttyACM0\n"},
      {"Windows line ends", "[port]\r\nlast=COM1\r\n[a]\r\nb=c\r\n", "[port]\r\nlast=/dev/ttyACM0\r\n[a]\r\nb=c\r\n"},
      {"the section twice: the last key counts", "[port]\nlast=A\n[x]\n[port]\nlast=B\n",
       "[port]\nlast=A\n[x]\n[port]\nlast=/dev/ttyACM0\n"},
      {"a byte order mark", "\xEF\xBB\xBF[port]\nlast=COM1\n", "\xEF\xBB\xBF[port]\nlast=/dev/ttyACM0\n"},
      {"a section's line without its ]", "[port\nlast=COM1\n", "[port]\nlast=/dev/ttyACM0\n"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    WriteFile(c.before);
    EXPECT_TRUE(PortMemory().Remember("/dev/ttyACM0"));
    EXPECT_EQ(Read(File()), c.after);
  }
}

TEST_F(PortMemoryTest, NamesThatWouldNotReadBackAreNotStored) {
  ASSERT_TRUE(PortMemory().Remember("COM1"));
  // In turn: empty, a line feed, a NUL, the replacement character U+FFFD, a byte that is never
  // UTF-8, and the control character U+0085. The NUL's literal is split so that the digit 1 does
  // not become part of the octal escape.
  for (const std::string& name : {std::string(), std::string("COM1\nCOM2"),
                                  std::string("COM\0"
                                              "1",
                                              5),
                                  std::string("\xEF\xBF\xBD"), std::string("COM\xFF"), std::string("COM\xC2\x85")}) {
    EXPECT_FALSE(PortMemory().Remember(name));
  }
  EXPECT_EQ(PortMemory().Last(), "COM1");
}

TEST_F(PortMemoryTest, AFileThatCannotBeWrittenIsAFailureNotAStop) {
  // Root writes wherever permissions forbid, but not below a regular file.
  const std::string blocker = Path("file-not-dir");
  Write(blocker, "");
  // The default file now lies below a regular file, where no directory can be made.
  const ScopedEnv xdg("XDG_CONFIG_HOME", blocker);
  PortMemory memory;
  EXPECT_FALSE(memory.Remember("COM1"));
  EXPECT_EQ(memory.Last(), std::nullopt);

  // The file's place taken by a directory: neither read nor written.
  MakePath(File());
  // The path is given outright because XDG_CONFIG_HOME still points to the blocker.
  EXPECT_EQ(PortMemory(File()).Last(), std::nullopt);
  EXPECT_FALSE(PortMemory(File()).Remember("COM1"));
}

// What would hold the window up is not waited for: a FIFO in the file's
// place (its open would block), a file far too large to be ours, and a lock
// another writer holds (Qt would wait half a minute for it).
TEST_F(PortMemoryTest, NothingThatWouldBlockIsWaitedFor) {
  MakePath(Path("kalimbor"));
  // mkfifo does not make the directory above it. Nobody opens the other end, so a plain open for
  // reading would hang the test here.
  ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
  EXPECT_EQ(PortMemory().Last(), std::nullopt);
  EXPECT_FALSE(PortMemory().Remember("COM1"));
  RemoveAll(File());

  // The first two lines are a valid entry, so it is the size, 100 KiB and 17 bytes, that makes
  // Last give nothing.
  WriteFile("[port]\nlast=COM2\n" + std::string(std::size_t{100} * 1024, '#'));
  EXPECT_EQ(PortMemory().Last(), std::nullopt);
  RemoveAll(File());

  int error = 0;
  // The same lock path that Remember uses, tried with no waiting time. It must keep out a writer
  // in this same process too.
  std::optional<config::LockFile> held =
      config::LockFile::TryLock(File() + ".lock", std::chrono::milliseconds(0), error);
  ASSERT_TRUE(held) << error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PortMemory().Remember("COM2"));
  // A wide limit for slow machines, still well below half a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "waited for the lock";
  // Destroying the lock gives it up and removes its file, after which the same call to Remember
  // goes through.
  held.reset();
  EXPECT_FALSE(Exists(File() + ".lock")) << "the lock was not given up";
  EXPECT_TRUE(PortMemory().Remember("COM2"));
  EXPECT_EQ(PortMemory().Last(), "COM2");
  EXPECT_FALSE(Exists(File() + ".lock")) << "the write left its lock";
}

}  // namespace
}  // namespace kalimbor::testing
