// The configuration's text files read and replaced whole: what a read
// makes of each thing that can stand in a file's place, and a replacement
// that keeps the old file whole when it fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/config_files.h"
#include "config/paths.h"
#include "config/text_file.h"

namespace kalimbor::testing {
namespace {

using config::ReadTextFile;
using config::ReplaceFile;
using config::TextFileRead;
using Status = TextFileRead::Status;

// The bound counts bytes and is inclusive: in the table below a file of 1024 bytes is read and one
// of 1025 is too large.
constexpr std::size_t kBound = 1024;

class TextFileTest : public ConfigDir {
 protected:
  // The file stands one directory down, so a pass can clear whatever was put there by removing
  // that directory, links and FIFOs included.
  [[nodiscard]] std::string File() const { return Path("kalimbor/file.txt"); }
};

// A row puts one thing at the file's path, reads it through the bound and compares status and
// text. Rows that expect a status other than kRead expect empty text too, so a refused read may
// not hand back the part it had read.
TEST_F(TextFileTest, WhatStandsInTheFilesPlace) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> make;
    Status status;
    std::string text;
  };
  // The inner lambda takes the contents by copy, because it is kept in the table and runs long
  // after the argument here is gone.
  const auto bytes = [](const std::string& contents) {
    return [contents](const std::string& file) { ConfigDir::Write(file, contents); };
  };
  // The rows that are not UTF-8 fail for different reasons. E9 opens a three-byte sequence but a
  // newline follows, C0 AF spells a slash in two bytes where one is enough, ED A0 80 would decode
  // to the surrogate U+D800, and C5 wants one more byte where the file ends.
  const std::vector<Case> table = {
      {"nothing", [](const std::string&) {}, Status::kMissing, {}},
      {"an empty file", bytes(""), Status::kRead, {}},
      {"UTF-8", bytes("Otvorené\nZatvorené\n"), Status::kRead, "Otvorené\nZatvorené\n"},
      {"exactly the bound", bytes(std::string(kBound, 'x')), Status::kRead, std::string(kBound, 'x')},
      {"one byte past the bound", bytes(std::string(kBound + 1, 'x')), Status::kTooLarge, {}},
      {"ten MiB",
       [](const std::string& file) {
         ConfigDir::Write(file, "x");
         // The one byte is stretched to 10485760, far past the bound, and the product is computed
         // in off_t.
         ConfigDir::Resize(file, off_t{10} * 1024 * 1024);
       },
       Status::kTooLarge,
       {}},
      {"windows-1250 bytes", bytes("Zatvoren\xE9\n"), Status::kNotUtf8, {}},
      {"an overlong form", bytes("\xC0\xAF"), Status::kNotUtf8, {}},
      {"an encoded surrogate", bytes("\xED\xA0\x80"), Status::kNotUtf8, {}},
      {"a sequence cut at the end", bytes("ok \xC5"), Status::kNotUtf8, {}},
      {"a directory", [](const std::string& file) { ConfigDir::MakePath(file); }, Status::kNotAFile, {}},
      {"a FIFO, whose open would block",
       [](const std::string& file) {
         ConfigDir::MakePath(config::AbsoluteDirectoryOf(file));
         // Opening a FIFO for reading normally waits for a writer, and none comes in this test.
         // The assertion leaves the lambda alone, so the checks in the loop run even when mkfifo
         // fails.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       Status::kNotAFile,
       {}},
      {"a link to a device",
       [](const std::string& file) { ConfigDir::Link("/dev/null", file); },
       Status::kNotAFile,
       {}},
      {"a file no one may read",
       [](const std::string& file) {
         ConfigDir::Write(file, "secret\n");
         // Mode 0 leaves the file in place but stops an ordinary user's open with EACCES, which
         // tells kUnreadable from kMissing.
         ConfigDir::SetMode(file, 0);
       },
       Status::kUnreadable,
       {}},
      {"a link to a file",
       [](const std::string& file) {
         ConfigDir::Write(file + ".real", "linked\n");
         ConfigDir::Link(file + ".real", file);
       },
       Status::kRead, "linked\n"},
      {"a link to nothing",
       [](const std::string& file) { ConfigDir::Link(file + ".gone", file); },
       Status::kMissing,
       {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // The directory is made anew in each pass, since the last pass removed it and some rows put
    // nothing in it or make only a link.
    MakePath(Path("kalimbor"));
    c.make(File());
    const auto start = std::chrono::steady_clock::now();
    const TextFileRead read = ReadTextFile(File(), kBound);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the read waited";
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.text, c.text);
    if (c.status == Status::kUnreadable) {
      EXPECT_EQ(read.error, EACCES);
    }
    RemoveAll(Path("kalimbor"));
  }
}

// A path that goes through a regular file cannot exist, so a read calls it missing, the same as an
// absent file. A replacement has to make directories there, cannot, and returns the error number
// with the plain file untouched.
TEST_F(TextFileTest, AFileUnderAFileIsMissing) {
  Write(Path("plain"), "x");
  EXPECT_EQ(ReadTextFile(Path("plain/kalimbor/file.txt"), kBound).status, Status::kMissing);
  EXPECT_EQ(ReplaceFile(Path("plain/kalimbor/file.txt"), "x"), ENOTDIR);
  EXPECT_EQ(Read(Path("plain")), "x");
}

// The first call has to make three directories, the second finds them and the old file there. The
// listing at the end would show a temporary file left by either.
TEST_F(TextFileTest, AReplacementMakesTheDirectoriesAndLeavesNothingElse) {
  const std::string file = Path("a/b/kalimbor/file.txt");
  ASSERT_EQ(ReplaceFile(file, "first\n"), 0);
  EXPECT_EQ(Read(file), "first\n");
  ASSERT_EQ(ReplaceFile(file, "second\n"), 0);
  EXPECT_EQ(Read(file), "second\n");
  EXPECT_EQ(Entries(config::AbsoluteDirectoryOf(file)), Texts{"file.txt"});
}

TEST_F(TextFileTest, AReplacementKeepsTheFilesPermissionsAndItsLink) {
  Write(Path("shared/messages.txt"), "old\n");
  SetMode(Path("shared/messages.txt"), 0644);
  MakePath(Path("kalimbor"));
  Link(Path("shared/messages.txt"), File());

  ASSERT_EQ(ReplaceFile(File(), "new\n"), 0);
  struct stat link {};
  // lstat looks at the link itself, where the stat below follows it to the target.
  ASSERT_EQ(::lstat(File().c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced by a file";
  EXPECT_EQ(Read(Path("shared/messages.txt")), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(Path("shared/messages.txt").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0644U);
  EXPECT_EQ(Entries(Path("shared")), Texts{"messages.txt"});
}

// ReplaceRefusal has to foretell the very error ReplaceFile then returns, so both are held to one
// number per row.
TEST_F(TextFileTest, WhatMayNotBeReplacedStaysAsItIs) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> make;
    int error;
  };
  const std::vector<Case> table = {
      // A rename would replace it regardless; root writes past permissions.
      {"a file no one may write",
       [](const std::string& file) {
         ConfigDir::Write(file, "kept\n");
         ConfigDir::SetMode(file, 0444);
       },
       EACCES},
      {"a directory", [](const std::string& file) { ConfigDir::MakePath(file + "/inside"); }, EISDIR},
      {"a FIFO",
       [](const std::string& file) {
         ConfigDir::MakePath(config::AbsoluteDirectoryOf(file));
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       EINVAL},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    MakePath(Path("kalimbor"));
    c.make(File());
    // Taken after the row has made its thing, so any difference later comes from the refused
    // replacement.
    const Texts before = Entries(Path("kalimbor"));
    const std::string contents = IsFile(File()) ? Read(File()) : std::string();
    EXPECT_EQ(config::ReplaceRefusal(File()), c.error);
    EXPECT_EQ(ReplaceFile(File(), "replaced\n"), c.error);
    EXPECT_EQ(Entries(Path("kalimbor")), before);
    if (IsFile(File())) {
      EXPECT_EQ(Read(File()), contents);
    }
    SetMode(File(), 0700);
    RemoveAll(Path("kalimbor"));
  }
}

// The old text is 32 bytes, itself over the limit of 16, so it has to be written before the limit
// is set. The new text of 4096 bytes then fails partway with EFBIG.
TEST_F(TextFileTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string old = "# the administrator's\nOtvorené\n";
  Write(File(), old);
  {
    const FileSizeLimit limit(16);
    EXPECT_EQ(ReplaceFile(File(), std::string(4096, 'x')), EFBIG);
  }
  EXPECT_EQ(Read(File()), old);
  EXPECT_EQ(Entries(Path("kalimbor")), Texts{"file.txt"});
}

// A missing file has the default stamp, so one comparison tells absence, an edit and a replacement
// alike. The stamp a read returns equals StampOf for the unchanged file, which lets a reader
// notice later changes.
TEST_F(TextFileTest, StampsTellAnEditAndAReplacement) {
  EXPECT_EQ(config::StampOf(File()), config::FileStamp{});
  Write(File(), "one\n");
  const config::FileStamp first = config::StampOf(File());
  EXPECT_NE(first, config::FileStamp{});
  EXPECT_EQ(config::StampOf(File()), first);
  EXPECT_EQ(ReadTextFile(File(), kBound).stamp, first);
  // Same size, same second: the new inode tells it.
  ASSERT_EQ(ReplaceFile(File(), "two\n"), 0);
  EXPECT_NE(config::StampOf(File()), first);
}

}  // namespace
}  // namespace kalimbor::testing
