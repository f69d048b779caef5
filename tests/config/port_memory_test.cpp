// The remembered port: where its file lies, what reads back, and files that
// are missing, broken or cannot be written. Each test has a configuration
// directory of its own in XDG_CONFIG_HOME, never the user's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/port_memory.h"

// Failures show texts, not their code units; found by lookup in QString's
// namespace.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kalimbor::testing {
namespace {

using config::PortMemory;

// Sets an environment variable, or unsets it for nullopt, until the end of
// the scope.
class ScopedEnv {
 public:
  // The old value is read in the initializer list, before Set changes the variable. An unset
  // variable is kept as nullopt, apart from one that is set but empty, so that the destructor can
  // unset it again.
  ScopedEnv(const char* name, const std::optional<QByteArray>& value)
      : name_(name), old_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
    Set(value);
  }
  // A copy would put the old value back a second time, possibly over a newer one.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { Set(old_); }

 private:
  void Set(const std::optional<QByteArray>& value) const {
    if (value) {
      qputenv(name_, *value);
    } else {
      qunsetenv(name_);
    }
  }

  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<QByteArray> old_;
};

class PortMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  [[nodiscard]] QString Path(const QString& name) const { return dir_.filePath(name); }
  [[nodiscard]] QString File() const { return Path(QStringLiteral("kalimbor/kalimbor.conf")); }

  // A failed ASSERT returns from this helper only, not from the test that called it.
  void WriteFile(const QByteArray& contents) const {
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("kalimbor"))));
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(contents), contents.size());
  }

  QTemporaryDir dir_;
  // Declared after dir_ because its initializer needs the path. Destruction runs the other way, so
  // the variable is restored before the directory is removed.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.path().toLocal8Bit()};
};

TEST_F(PortMemoryTest, DefaultFileFollowsXdgConfigHomeElseHomeConfig) {
  // HOME is redirected too, so that the fallback path also lies in the test's directory.
  const ScopedEnv home("HOME", Path(QStringLiteral("home")).toLocal8Bit());
  const QString fallback = Path(QStringLiteral("home/.config/kalimbor/kalimbor.conf"));
  struct Case {
    std::optional<QByteArray> xdg;
    QString file;
  };
  // Only an absolute path in XDG_CONFIG_HOME is followed. Unset, empty and relative values, with
  // or without a leading dot, all lead to .config below HOME.
  const std::vector<Case> table = {
      {dir_.path().toLocal8Bit(), File()},
      {Path(QStringLiteral("with space/cfg")).toLocal8Bit(),
       Path(QStringLiteral("with space/cfg/kalimbor/kalimbor.conf"))},
      {std::nullopt, fallback},
      {QByteArray(""), fallback},
      {QByteArray("relative/cfg"), fallback},
      {QByteArray("./cfg"), fallback},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.xdg ? c.xdg->toStdString() : std::string("(unset)"));
    // Set before DefaultFile is called and undone at the end of each round, which brings back the
    // fixture's value.
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(PortMemory::DefaultFile(), c.file);
  }
}

TEST_F(PortMemoryTest, RememberedNameReadsBackInAnotherInstance) {
  // Makes sure that no Qt application object exists, so finding the file and storing the name have
  // to work without one.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  // Several of these names contain characters with a meaning in INI files: the comma, the leading
  // @, the semicolon, the equals sign, quotes and the backslash. Each must come back as the same
  // string, spaces at the ends included.
  const QStringList names = {
      QStringLiteral("COM1"),
      QStringLiteral("/dev/ttyUSB0"),
      QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2X9B-if00-port0"),
      QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"),
      QStringLiteral("rfcomm2217://host:2217"),
      QStringLiteral("My Port 2"),
      QStringLiteral(" spaces around "),
      QStringLiteral("a, b"),           // unquoted, INI would read a list
      QStringLiteral("@ByteArray(x)"),  // unescaped, a byte array
      QStringLiteral("x=y;z#w"),
      QStringLiteral("\"quoted\""),
      QStringLiteral("back\\slash"),
      QStringLiteral("port ľščťžý"),
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // Every call uses a new instance, so the name can only come back by way of the file.
    EXPECT_TRUE(PortMemory().Remember(name));
    EXPECT_EQ(PortMemory().Last(), name);
  }
  EXPECT_TRUE(QFile::exists(File()));
}

TEST_F(PortMemoryTest, RememberMakesTheMissingDirectories) {
  const QString file = Path(QStringLiteral("a/b/c/kalimbor.conf"));
  // The path given here takes the place of the default one. Asking first shows that nothing is
  // remembered while the directories are missing.
  EXPECT_EQ(PortMemory(file).Last(), std::nullopt);
  EXPECT_TRUE(PortMemory(file).Remember(QStringLiteral("COM2")));
  EXPECT_EQ(PortMemory(file).Last(), QStringLiteral("COM2"));
}

TEST_F(PortMemoryTest, NothingRememberedWithoutTheFile) {
  EXPECT_EQ(PortMemory().Last(), std::nullopt);
  EXPECT_FALSE(QFile::exists(File())) << "reading made the file";
}

TEST_F(PortMemoryTest, UnusableContentsReadAsNothingAndAreWrittenAfresh) {
  struct Case {
    const char* what;
    QByteArray contents;
  };
  // The last entry gives its length because it starts with NUL bytes: 2 + 6 for the group, 1 line
  // feed, 5 for the key, 1 NUL and 4 for the name make 19. In the control character entry the
  // digit 1 is written as \x31, since a plain 1 after \x01 would be read as part of that escape.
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
      {"broken", QByteArray("[port\nlast=\x01\xff")},
      {"NUL bytes", QByteArray("\0\0[port]\nlast=\0COM1", 19)},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    WriteFile(c.contents);
    EXPECT_EQ(PortMemory().Last(), std::nullopt);
    // Unusable contents must not stand in the way of a new name: it is written and reads back in
    // the same round.
    EXPECT_TRUE(PortMemory().Remember(QStringLiteral("/dev/ttyACM0")));
    EXPECT_EQ(PortMemory().Last(), QStringLiteral("/dev/ttyACM0"));
  }
}

TEST_F(PortMemoryTest, NamesThatWouldNotReadBackAreNotStored) {
  ASSERT_TRUE(PortMemory().Remember(QStringLiteral("COM1")));
  // The UTF-16 literal is split so that the 1 does not become part of the octal escape \0; its
  // five units are C, O, M, NUL and 1. The other names are the empty one, one with a line feed,
  // and the replacement character that stands for undecodable input.
  for (const QString& name : {QString(), QStringLiteral("COM1\nCOM2"),
                              QString::fromUtf16(u"COM\0"
                                                 u"1",
                                                 5),
                              QString(QChar::ReplacementCharacter)}) {
    EXPECT_FALSE(PortMemory().Remember(name));
  }
  // The refused names have not disturbed the one stored before them.
  EXPECT_EQ(PortMemory().Last(), QStringLiteral("COM1"));
}

TEST_F(PortMemoryTest, AFileThatCannotBeWrittenIsAFailureNotAStop) {
  // Root writes wherever permissions forbid, but not below a regular file.
  QFile blocker(Path(QStringLiteral("file-not-dir")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // With a regular file as the configuration directory, the subdirectory cannot be made, whoever
  // runs the test.
  const ScopedEnv xdg("XDG_CONFIG_HOME", blocker.fileName().toLocal8Bit());
  PortMemory memory;
  EXPECT_FALSE(memory.Remember(QStringLiteral("COM1")));
  EXPECT_EQ(memory.Last(), std::nullopt);

  // The file's place taken by a directory: neither read nor written.
  ASSERT_TRUE(QDir().mkpath(File()));
  // The path is passed explicitly because XDG_CONFIG_HOME still points at the blocker here.
  EXPECT_EQ(PortMemory(File()).Last(), std::nullopt);
  EXPECT_FALSE(PortMemory(File()).Remember(QStringLiteral("COM1")));
}

// What would hold the window up is not waited for: a FIFO in the file's
// place (its open would block), a file far too large to be ours, and a lock
// another writer holds (Qt would wait half a minute for it).
TEST_F(PortMemoryTest, NothingThatWouldBlockIsWaitedFor) {
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("kalimbor"))));
  // Opening a FIFO for reading waits until some process opens it for writing, and none does in
  // this test. A plain open would therefore hang here instead of failing.
  ASSERT_EQ(::mkfifo(QFile::encodeName(File()).constData(), 0600), 0);
  EXPECT_EQ(PortMemory().Last(), std::nullopt);
  EXPECT_FALSE(PortMemory().Remember(QStringLiteral("COM1")));
  ASSERT_TRUE(QFile::remove(File()));

  // The key at the front is well formed, and the file is 17 + 102400 bytes long. Getting nothing
  // back shows that the size is checked and not just the contents.
  WriteFile(QByteArray("[port]\nlast=COM2\n") + QByteArray(qsizetype{100} * 1024, '#'));
  EXPECT_EQ(PortMemory().Last(), std::nullopt);
  ASSERT_TRUE(QFile::remove(File()));

  // Qt's settings lock the file through a second one with .lock added to the name, so holding that
  // one plays the other writer.
  QLockFile held(File() + QStringLiteral(".lock"));
  ASSERT_TRUE(held.tryLock());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PortMemory().Remember(QStringLiteral("COM2")));
  // The bound lies well below Qt's half minute and leaves room for a slow machine. The steady
  // clock keeps a change of the system time out of the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "waited for the lock";
  held.unlock();
  // The same call succeeds once the lock is free, so the lock was what made it fail.
  EXPECT_TRUE(PortMemory().Remember(QStringLiteral("COM2")));
  EXPECT_EQ(PortMemory().Last(), QStringLiteral("COM2"));
}

}  // namespace
}  // namespace kalimbor::testing
