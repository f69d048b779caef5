// The remembered port against Qt's own settings and lock: what a Kalimbor
// built on QSettings wrote reads back here, what is written here reads
// back there (byte for byte what Qt writes), whatever else the file holds
// stays as QSettings reads it, and QLockFile and the lock here keep each
// other out. The paths and the blank lines as Qt took them, too.
#include <gtest/gtest.h>

#include <QChar>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QSysInfo>
#include <QVariant>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/config_files.h"
#include "config/ini_file.h"
#include "config/lock_file.h"
#include "config/paths.h"
#include "config/port_memory.h"
#include "config/saved_messages.h"

namespace kalimbor::testing {
namespace {

using config::PortMemory;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Names a user may give a port, or a port may be called by: every
// character INI treats specially, and then some.
std::vector<std::string> AwkwardNames() {
  std::vector<std::string> names = {
      "COM1",
      "/dev/ttyUSB0",
      "My Port 2",
      " leading and trailing spaces ",
      "   ",
      "a, b",
      ",",
      "a,",
      "semi;colon",
      ";",
      "x=y;z#w",
      "=",
      "#hash",
      "[port]",
      "\"quoted\"",
      "\"",
      "it's",
      "back\\slash",
      "\\",
      "ends in \\",
      R"(\x41 \0 \n literally)",
      "\\\"",
      "@lead",
      "@@twice",
      "@",
      "@ByteArray(x)",
      "@Variant(x)",
      "@String(x)",
      "@Invalid()",
      "@Rect(1 2 3 4)",
      "%41%U0041",
      "port \xC4\xBE\xC5\xA1\xC4\x8D\xC5\xA5\xC5\xBE\xC3\xBD\xC3\xA1\xC3\xAD\xC3\xA9",
      "\xC4\xBD\xC5\xA0\xC4\x8C\xC5\xA4\xC5\xBD",
      "\xC3\xA9\x31 abc",
      "emoji \xF0\x9F\x98\x80",
      "b\xEF\xBB\xBFom",
      "line\xE2\x80\xA8separator",
      "rfc2217://host:2217",
      "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
  };
  std::string longest;
  while (longest.size() < 6000) longest += "dlh\xC3\xBD n\xC3\xA1zov, \"s\" ; = # @ \\ ";
  names.push_back(longest);
  return names;
}

class QtSettingsTest : public ConfigDir {
 protected:
  [[nodiscard]] std::string File() const { return Path("kalimbor/kalimbor.conf"); }
  [[nodiscard]] QString QFileName() const { return Q(File()); }
  void RemoveFile() const { QFile::remove(QFileName()); }
  // A file of its own for each read through Qt: Qt's settings keep what
  // they read of a path, and take a file of the same size and second for
  // the same file.
  QString FreshCopy(const std::string& bytes) {
    const std::string path = Path("read/" + std::to_string(++copies_) + ".conf");
    Write(path, bytes);
    return Q(path);
  }

 private:
  int copies_ = 0;
};

TEST_F(QtSettingsTest, WhatQtWroteReadsBackHereAndTheReverse) {
  MakePath(Path("kalimbor"));
  for (const std::string& name : AwkwardNames()) {
    SCOPED_TRACE(name.substr(0, 80));
    // Written by Qt, read here.
    const QString by_qt = FreshCopy("");
    QFile::remove(by_qt);
    {
      QSettings settings(by_qt, QSettings::IniFormat);
      settings.setValue(QStringLiteral("port/last"), Q(name));
    }
    const std::string qt_wrote = Read(by_qt.toStdString());
    EXPECT_EQ(PortMemory(by_qt.toStdString()).Last(), name);

    // Written here, read by Qt: the same bytes Qt writes.
    RemoveFile();
    ASSERT_TRUE(PortMemory(File()).Remember(name));
    EXPECT_EQ(Read(File()), qt_wrote);
    const QSettings settings(FreshCopy(Read(File())), QSettings::IniFormat);
    EXPECT_EQ(settings.status(), QSettings::NoError);
    const QVariant value = settings.value(QStringLiteral("port/last"));
    EXPECT_EQ(value.typeId(), QMetaType::QString);
    EXPECT_EQ(value.toString().toStdString(), name);
  }
}

// Another program's settings, or an older Kalimbor's, of every kind Qt
// writes: each reads the same in Qt after the name is written here, and
// the name reads back in Qt.
TEST_F(QtSettingsTest, WhatElseTheFileHoldsStaysAsQtReadsIt) {
  MakePath(Path("kalimbor"));
  const std::vector<std::pair<QString, QVariant>> others = {
      {QStringLiteral("top"), QStringLiteral("at the top")},
      {QStringLiteral("General/x"), QStringLiteral("not the top")},
      {QStringLiteral("a/list"), QStringList{QStringLiteral("x"), QStringLiteral("y, z")}},
      {QStringLiteral("a/empty list"), QStringList{}},
      {QStringLiteral("b/bytes"), QByteArray("\x01\xff\0z", 4)},
      {QStringLiteral("b/number"), 42},
      {QStringLiteral("b/rect"), QRect(1, 2, 3, 4)},
      {QStringLiteral("b/nul"), QString::fromUtf16(u"a\0b", 3)},
      {QStringLiteral("s\xC3\xA9kcia w/k\xC4\xBE\xC3\xBA\xC4\x8D"), QString::fromUtf8("hodnota \xC5\xBE")},
      {QStringLiteral("port/first"), QStringLiteral("before last")},
      {QStringLiteral("port/zzz"), QStringLiteral("after last")},
      {QStringLiteral("port/sub/key"), QStringLiteral("deeper")},
      {QStringLiteral("Port/last"), QStringLiteral("another case")},
      {QStringLiteral("z/esc"), QStringLiteral("\"q\" \\ ; , = # \t @")},
  };
  for (const bool with_old_name : {false, true}) {
    SCOPED_TRACE(with_old_name ? "a name there before" : "no name before");
    const QString by_qt = FreshCopy("");
    QFile::remove(by_qt);
    {
      QSettings settings(by_qt, QSettings::IniFormat);
      for (const auto& [key, value] : others) settings.setValue(key, value);
      if (with_old_name) settings.setValue(QStringLiteral("port/last"), QStringLiteral("COM9"));
    }
    // What Qt reads of the other keys before, as it read them.
    std::vector<QVariant> before;
    {
      const QSettings settings(FreshCopy(Read(by_qt.toStdString())), QSettings::IniFormat);
      for (const auto& [key, value] : others) before.push_back(settings.value(key));
    }
    Write(File(), Read(by_qt.toStdString()));
    for (const std::string& name : {std::string("/dev/ttyACM0"), std::string("x, \"y\" ; @z \xC5\xA1")}) {
      ASSERT_TRUE(PortMemory(File()).Remember(name));
      const QSettings settings(FreshCopy(Read(File())), QSettings::IniFormat);
      EXPECT_EQ(settings.status(), QSettings::NoError);
      EXPECT_EQ(settings.value(QStringLiteral("port/last")).toString().toStdString(), name);
      for (std::size_t i = 0; i < others.size(); ++i) {
        EXPECT_EQ(settings.value(others[i].first), before[i]) << others[i].first.toStdString();
        // What Qt gives back as it was given, too (all but the empty list).
        if (others[i].second.typeId() != QMetaType::QStringList || !others[i].second.toStringList().isEmpty()) {
          EXPECT_EQ(settings.value(others[i].first), others[i].second) << others[i].first.toStdString();
        }
      }
      EXPECT_EQ(settings.allKeys().size(), static_cast<qsizetype>(others.size()) + 1);
    }
  }
}

// Lines of a value as a hand may have written them: read the same here as
// in Qt, a string or not.
TEST_F(QtSettingsTest, ValuesReadAsQtReadsThem) {
  MakePath(Path("kalimbor"));
  const std::vector<std::string> files = {
      "[port]\nlast=COM1\n",
      "[port]\nlast =  COM1  \n",
      "[port]\nlast=\" COM1 \" \n",
      "[port]\nlast=\"a\"b\"c\"\n",
      "[port]\nlast=a\\ b \n",
      "[port]\nlast=a, b\n",
      "[port]\nlast=\"a, b\"\n",
      "[port]\nlast=a,\n",
      "[port]\nlast=x;comment\n",
      "[port]\nlast=\\\"q\\\" back\\\\slash \\'\\?\n",
      "[port]\nlast=\\x41\\102\\x10d\\x\n",
      "[port]\nlast=\\xfffff\\q\n",
      "[port]\nlast=a\\\nb\n",
      "[port]\nlast=a\\\r\nb\n",
      "[port]\nlast=\"two\nlines\"\n",
      "[port]\nlast=@@lead\n",
      "[port]\nlast=@lead\n",
      "[port]\nlast=@String(x)\n",
      "[port]\nlast=@ByteArray(x)\n",
      "[port]\nlast=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)\n",
      "[port]\nlast=@Invalid()\n",
      "[port]\nlast=@Rect(1 2 3 4)\n",
      "[port]\nlast=@Rect(1 2)\n",
      "[port]\nlast=@Size(1 2)\n",
      "[port]\nlast=@Point(1 2)\n",
      "[port]\nlast=@Point(1 2 3)\n",
      "[port]\nlast=@Unknown(1)\n",
      "[port]\nlast=port \xC4\xBE\xC5\xA1\n",
      "[port]\nlast=\xC3\xA9\\t\n",
      "[ port ]\nlast=COM1\n",
      "[po%72t]\nl%61st=COM1\n",
      "[po%U0072t]\nlast=COM1\n",
      "[po%7]\nlast=COM1\n",
      "[Port]\nlast=COM1\n",
      "[port]\nlast=A\n[x]\n[port]\nlast=B\n",
      "[port]\nlast=A\nlast=B\n",
      "last=COM1\n",
      "[%General]\nlast=COM1\n",
      "; [port]\n;last=COM1\n",
      "  ; comment\n[port]\n  last=COM1 ; more\n",
      "\xEF\xBB\xBF[port]\nlast=COM1\n",
      "[port]\r\nlast=COM1\r\n",
      "[port]\rlast=COM1\r",
      "[port]\nlast\n",
      "[port]\n=x\nlast=y\n",
      "[port\nlast=COM1\n",
      "[port]x\nlast=COM1\n",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const QSettings settings(FreshCopy(file), QSettings::IniFormat);
    const bool qt_refuses = settings.status() != QSettings::NoError;
    const QVariant value = settings.value(QStringLiteral("port/last"));
    const config::IniLookup mine = config::LookUpIni(file, "port", "last");
    EXPECT_EQ(mine.broken, qt_refuses);
    if (qt_refuses) continue;
    if (!value.isValid() && mine.found == config::IniLookup::Found::kNone) continue;
    if (value.typeId() == QMetaType::QString) {
      EXPECT_EQ(mine.found, config::IniLookup::Found::kString);
      EXPECT_EQ(mine.value, value.toString().toStdString());
    } else {
      EXPECT_EQ(mine.found, config::IniLookup::Found::kOther) << value.typeName();
    }
  }
}

// A lock that an older Kalimbor holds through QLockFile (for its
// QSettings) keeps this one out, a lock held here keeps QLockFile out,
// and each takes over what the other left when it died.
TEST_F(QtSettingsTest, LocksKeepEachOtherOut) {
  MakePath(Path("kalimbor"));
  const std::string lock_name = File() + ".lock";
  int error = 0;
  {
    QLockFile theirs(Q(lock_name));
    ASSERT_TRUE(theirs.tryLock(0));
    EXPECT_FALSE(config::LockFile::TryLock(lock_name, std::chrono::milliseconds(50), error));
    EXPECT_EQ(error, EBUSY);
    EXPECT_FALSE(PortMemory(File()).Remember("COM1"));
  }
  {
    std::optional<config::LockFile> ours = config::LockFile::TryLock(lock_name, std::chrono::milliseconds(0), error);
    ASSERT_TRUE(ours) << error;
    QLockFile theirs(Q(lock_name));
    EXPECT_FALSE(theirs.tryLock(50));
    EXPECT_EQ(theirs.error(), QLockFile::LockFailedError);
    qint64 pid = 0;
    QString host;
    QString program;
    ASSERT_TRUE(theirs.getLockInfo(&pid, &host, &program));
    EXPECT_EQ(pid, QCoreApplication::applicationPid());
    ours.reset();
    EXPECT_TRUE(theirs.tryLock(0)) << "given up";
  }
  // Left by a program that is gone: each side takes the other's over.
  const auto left_by_the_dead = [&lock_name](const std::string& contents) { Write(lock_name, contents); };
  left_by_the_dead("999999999\nkalimbor\n" + QSysInfo::machineHostName().toStdString() + "\n" +
                   QSysInfo::machineUniqueId().toStdString() + "\n" + QSysInfo::bootUniqueId().toStdString() + "\n");
  {
    std::optional<config::LockFile> ours = config::LockFile::TryLock(lock_name, std::chrono::milliseconds(0), error);
    EXPECT_TRUE(ours) << error;
  }
  // One of another boot, whoever wrote it.
  left_by_the_dead(std::to_string(::getpid()) + "\n" + QCoreApplication::applicationName().toStdString() + "\n" +
                   QSysInfo::machineHostName().toStdString() + "\n" + QSysInfo::machineUniqueId().toStdString() +
                   "\nanother-boot\n");
  {
    std::optional<config::LockFile> ours = config::LockFile::TryLock(lock_name, std::chrono::milliseconds(0), error);
    EXPECT_TRUE(ours) << error;
  }
  // What a crash here leaves, QLockFile takes over.
  {
    std::optional<config::LockFile> ours = config::LockFile::TryLock(lock_name, std::chrono::milliseconds(0), error);
    ASSERT_TRUE(ours);
    std::string contents = Read(lock_name);
    contents.replace(0, contents.find('\n'), "999999999");
    ours.reset();
    Write(lock_name, contents);
    QLockFile theirs(Q(lock_name));
    EXPECT_TRUE(theirs.tryLock(0));
  }
}

TEST(QtPathsTest, PathsAsQtMadeThem) {
  for (const char* path : {"", "/", "//", "/a/b", "/a//b/", "/a/./b/../c", "/..", "/../a", "a/b/..", "a/..", "..",
                           "../a", "./a", "a/./", "/a/b/../../..", "//x//", "a//b///c", "/a/../..", "/./.."}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(config::CleanPath(path), QDir::cleanPath(QString::fromUtf8(path)).toStdString());
  }
  const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  for (const std::optional<std::string>& home :
       {std::optional<std::string>("/home/pokladna"), std::optional<std::string>("/home//pokladna/./x/../"),
        std::optional<std::string>("relative"), std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(home.value_or("(unset)"));
    const ScopedEnv set("HOME", home);
    EXPECT_EQ(PortMemory::DefaultFile(),
              (QDir::homePath() + QStringLiteral("/.config/kalimbor/kalimbor.conf")).toStdString());
  }
}

// A blank line of the saved messages is blank as Qt's trimmed() saw it.
TEST(QtBlankTest, EveryUnicodeSpaceIsBlank) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const QString line = QString::fromUcs4(&c, 1);
    const bool qt_blank = line.trimmed().isEmpty();
    if (config::IsBlank(line.toStdString()) != qt_blank) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace kalimbor::testing
