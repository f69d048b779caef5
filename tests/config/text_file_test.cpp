// The configuration's text files read and replaced whole: what a read
// makes of each thing that can stand in a file's place, and a replacement
// that keeps the old file whole when it fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/config_files.h"
#include "config/text_file.h"

namespace kalimbor::testing {
namespace {

using config::ReadTextFile;
using config::ReplaceFile;
using config::TextFileRead;
using Status = TextFileRead::Status;

// The size limit passed to each read here. It is inclusive: 1024 bytes come back as kRead, 1025 as
// kTooLarge.
constexpr qint64 kBound = 1024;

class TextFileTest : public ConfigDir {
 protected:
  // Only names the path. The directory kalimbor has to be made by the test or by the code under
  // test.
  [[nodiscard]] QString File() const { return Path(QStringLiteral("kalimbor/file.txt")); }
};

// Each row puts one thing at File(), reads it, compares status and text, then removes the
// directory so that the next row starts from nothing. Rows that do not end in kRead expect an
// empty text, so no partial contents may come back with a refusal.
TEST_F(TextFileTest, WhatStandsInTheFilesPlace) {
  struct Case {
    const char* what;
    std::function<void(const QString& file)> make;
    Status status;
    QString text;
  };
  // The inner lambda copies contents, because it is stored in the table and runs long after the
  // parameter of the outer one is gone.
  const auto bytes = [](const QByteArray& contents) {
    return [contents](const QString& file) { ConfigDir::Write(file, contents); };
  };
  const std::vector<Case> table = {
      {"nothing", [](const QString&) {}, Status::kMissing, {}},
      {"an empty file", bytes(""), Status::kRead, {}},
      {"UTF-8", bytes("Otvorené\nZatvorené\n"), Status::kRead, QStringLiteral("Otvorené\nZatvorené\n")},
      {"exactly the bound", bytes(QByteArray(kBound, 'x')), Status::kRead, QString(kBound, u'x')},
      {"one byte past the bound", bytes(QByteArray(kBound + 1, 'x')), Status::kTooLarge, {}},
      {"ten MiB",
       [](const QString& file) {
         // Writes one byte and then stretches the file to 10485760 bytes, so the test never has to
         // hold that much in memory.
         ConfigDir::Write(file, "x");
         ASSERT_TRUE(QFile::resize(file, qint64{10} * 1024 * 1024));
       },
       Status::kTooLarge,
       {}},
      {"windows-1250 bytes", bytes("Zatvoren\xE9\n"), Status::kNotUtf8, {}},
      {"an overlong form", bytes("\xC0\xAF"), Status::kNotUtf8, {}},
      {"an encoded surrogate", bytes("\xED\xA0\x80"), Status::kNotUtf8, {}},
      {"a sequence cut at the end", bytes("ok \xC5"), Status::kNotUtf8, {}},
      {"a directory", [](const QString& file) { ASSERT_TRUE(QDir().mkpath(file)); }, Status::kNotAFile, {}},
      {"a FIFO, whose open would block",
       [](const QString& file) {
         ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
         // An ordinary open for reading would wait here for a writer, and none ever comes. The
         // type has to be found out without such a wait.
         ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
       },
       Status::kNotAFile,
       {}},
      {"a link to a device",
       [](const QString& file) { ASSERT_TRUE(QFile::link("/dev/null", file)); },
       Status::kNotAFile,
       {}},
      {"a file no one may read",
       [](const QString& file) {
         // Root reads past permissions, so the EACCES expected below needs an ordinary user.
         ConfigDir::Write(file, "secret\n");
         ASSERT_TRUE(QFile::setPermissions(file, {}));
       },
       Status::kUnreadable,
       {}},
      {"a link to a file",
       [](const QString& file) {
         ConfigDir::Write(file + QStringLiteral(".real"), "linked\n");
         ASSERT_TRUE(QFile::link(file + QStringLiteral(".real"), file));
       },
       Status::kRead, QStringLiteral("linked\n")},
      {"a link to nothing",
       [](const QString& file) { ASSERT_TRUE(QFile::link(file + QStringLiteral(".gone"), file)); },
       Status::kMissing,
       {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("kalimbor"))));
    c.make(File());
    const auto start = std::chrono::steady_clock::now();
    const TextFileRead read = ReadTextFile(File(), kBound);
    // Checked once the read has returned, with a limit so wide that a slow machine does not fail
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the read waited";
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.text, c.text);
    if (c.status == Status::kUnreadable) {
      EXPECT_EQ(read.error, EACCES);
    }
    // Must leave nothing at File(), nor the .real file beside it: mkfifo and link both fail when
    // the name is already taken.
    ASSERT_TRUE(QDir(Path(QStringLiteral("kalimbor"))).removeRecursively());
  }
}

TEST_F(TextFileTest, AFileUnderAFileIsMissing) {
  Write(Path(QStringLiteral("plain")), "x");
  // The path runs through a plain file, so nothing can exist at its end. The read calls that
  // missing, while the replacement, which cannot make directories there, returns ENOTDIR.
  EXPECT_EQ(ReadTextFile(Path(QStringLiteral("plain/kalimbor/file.txt")), kBound).status, Status::kMissing);
  EXPECT_EQ(ReplaceFile(Path(QStringLiteral("plain/kalimbor/file.txt")), "x"), ENOTDIR);
  EXPECT_EQ(Read(Path(QStringLiteral("plain"))), "x");
}

TEST_F(TextFileTest, AReplacementMakesTheDirectoriesAndLeavesNothingElse) {
  const QString file = Path(QStringLiteral("a/b/kalimbor/file.txt"));
  // None of the directories a, b and kalimbor exists yet, so this call has to create them. The
  // second call below takes the other path, over an existing file.
  ASSERT_EQ(ReplaceFile(file, "first\n"), 0);
  EXPECT_EQ(Read(file), "first\n");
  ASSERT_EQ(ReplaceFile(file, "second\n"), 0);
  EXPECT_EQ(Read(file), "second\n");
  // A temporary file left beside the target by either call would show up as a second entry.
  EXPECT_EQ(Entries(QFileInfo(file).absolutePath()), QStringList{QStringLiteral("file.txt")});
}

TEST_F(TextFileTest, AReplacementKeepsTheFilesPermissionsAndItsLink) {
  Write(Path(QStringLiteral("shared/messages.txt")), "old\n");
  // These flags add up to 0644, the mode checked at the end.
  ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("shared/messages.txt")),
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("kalimbor"))));
  ASSERT_TRUE(QFile::link(Path(QStringLiteral("shared/messages.txt")), File()));

  // A rename onto the link's own name would put a plain file there and leave the shared one old.
  // The new contents have to land at the link's target.
  ASSERT_EQ(ReplaceFile(File(), "new\n"), 0);
  EXPECT_TRUE(QFileInfo(File()).isSymLink()) << "the link was replaced by a file";
  EXPECT_EQ(Read(Path(QStringLiteral("shared/messages.txt"))), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(Path(QStringLiteral("shared/messages.txt"))).constData(), &info), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  EXPECT_EQ(info.st_mode & 07777, 0644U);
  EXPECT_EQ(Entries(Path(QStringLiteral("shared"))), QStringList{QStringLiteral("messages.txt")});
}

TEST_F(TextFileTest, WhatMayNotBeReplacedStaysAsItIs) {
  struct Case {
    const char* what;
    std::function<void(const QString& file)> make;
    // The errno value expected from both ReplaceRefusal and ReplaceFile, so that asking beforehand
    // and trying give the same answer.
    int error;
  };
  const std::vector<Case> table = {
      // A rename would replace it regardless; root writes past permissions.
      {"a file no one may write",
       [](const QString& file) {
         ConfigDir::Write(file, "kept\n");
         ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
       },
       EACCES},
      {"a directory", [](const QString& file) { ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside"))); },
       EISDIR},
      {"a FIFO",
       [](const QString& file) {
         ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
         ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
       },
       EINVAL},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("kalimbor"))));
    c.make(File());
    const QStringList before = Entries(Path(QStringLiteral("kalimbor")));
    // Contents are read only from a regular file, since reading the FIFO would block. For the
    // other rows the unchanged list of entries is the check.
    const QByteArray contents = QFileInfo(File()).isFile() ? Read(File()) : QByteArray();
    EXPECT_EQ(config::ReplaceRefusal(File()), c.error);
    EXPECT_EQ(ReplaceFile(File(), "replaced\n"), c.error);
    EXPECT_EQ(Entries(Path(QStringLiteral("kalimbor"))), before);
    if (QFileInfo(File()).isFile()) {
      EXPECT_EQ(Read(File()), contents);
    }
    // 0700 suits every row: the directory needs write and execute for its inner entry to be
    // removed.
    ASSERT_TRUE(QFile::setPermissions(File(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QDir(Path(QStringLiteral("kalimbor"))).removeRecursively());
  }
}

TEST_F(TextFileTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  const QByteArray old = "# the administrator's\nOtvorené\n";
  Write(File(), old);
  {
    // Lives only within these braces, so the checks after them run without the limit. Under it the
    // 4096-byte write has to fail with EFBIG.
    const FileSizeLimit limit(16);
    EXPECT_EQ(ReplaceFile(File(), QByteArray(4096, 'x')), EFBIG);
  }
  EXPECT_EQ(Read(File()), old);
  EXPECT_EQ(Entries(Path(QStringLiteral("kalimbor"))), QStringList{QStringLiteral("file.txt")});
}

TEST_F(TextFileTest, StampsTellAnEditAndAReplacement) {
  // A missing file gives the default stamp, so a file that appears later compares as changed.
  EXPECT_EQ(config::StampOf(File()), config::FileStamp{});
  Write(File(), "one\n");
  const config::FileStamp first = config::StampOf(File());
  EXPECT_NE(first, config::FileStamp{});
  EXPECT_EQ(config::StampOf(File()), first);
  // The read hands back the stamp of what it read, which can be compared with a later StampOf to
  // notice a change.
  EXPECT_EQ(ReadTextFile(File(), kBound).stamp, first);
  // Same size, same second: the new inode tells it.
  ASSERT_EQ(ReplaceFile(File(), "two\n"), 0);
  EXPECT_NE(config::StampOf(File()), first);
}

}  // namespace
}  // namespace kalimbor::testing
