// The one reader of regular files: what it makes of each thing that can
// stand in a file's place, without opening any of them (the kernel's own
// count of opens shows it), its bounds, and reads cut short by a signal.
#include "base/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/file_traps.h"
#include "support/pty.h"

namespace kalimbor::testing {
namespace {

using base::FileRead;
using base::ReadRegularFile;
using Status = FileRead::Status;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/kalimbor-regular-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  [[nodiscard]] std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  [[nodiscard]] std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  std::string dir_;
};

TEST_F(RegularFileTest, OnlyARegularFileIsOpened) {
  Pty pty;
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(pty.slave_path(), Path("display"));
  std::filesystem::create_symlink(Write("real", "linked\n"), Path("link"));
  std::filesystem::create_symlink(Path("gone"), Path("dangling"));
  std::filesystem::create_directory(Path("dir"));
  struct Case {
    std::string path;
    Status status;
    std::string bytes;
    bool watched;  // ours alone, so that its opens can be counted
  };
  const std::vector<Case> table = {
      {Write("plain", "Otvoren\xC3\xA9\n"), Status::kRead, "Otvoren\xC3\xA9\n", true},
      {Write("empty", ""), Status::kRead, "", true},
      {Path("link"), Status::kRead, "linked\n", false},
      {Path("missing"), Status::kMissing, "", false},
      {Path("dangling"), Status::kMissing, "", false},
      {Path("plain") + "/under", Status::kMissing, "", false},
      {Path("dir"), Status::kNotAFile, "", true},
      // Its open would block for a writer.
      {fifo, Status::kNotAFile, "", true},
      // Its open would raise the line's DTR.
      {pty.slave_path(), Status::kNotAFile, "", true},
      {Path("display"), Status::kNotAFile, "", false},
      {"/dev/null", Status::kNotAFile, "", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.path);
    std::optional<OpenWatch> opens;
    if (c.watched) opens.emplace(c.path);
    const auto start = std::chrono::steady_clock::now();
    const FileRead read = ReadRegularFile(c.path, {.max_bytes = 1024});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the read waited";
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.bytes, c.bytes);
    if (opens) {
      EXPECT_EQ(opens->Opens(), c.status == Status::kRead ? 1 : 0);
    }
  }
  // The pty through its link, watched at the device itself.
  OpenWatch device(pty.slave_path());
  EXPECT_EQ(ReadRegularFile(Path("display"), {.max_bytes = 1024}).status, Status::kNotAFile);
  EXPECT_EQ(device.Opens(), 0);
}

TEST_F(RegularFileTest, TheBoundRefusesOrCuts) {
  const std::string exact = Write("exact", std::string(256, 'x'));
  const std::string over = Write("over", std::string(257, 'y'));
  EXPECT_EQ(ReadRegularFile(exact, {.max_bytes = 256}).bytes, std::string(256, 'x'));
  EXPECT_EQ(ReadRegularFile(over, {.max_bytes = 256}).status, Status::kTooLarge);
  EXPECT_TRUE(ReadRegularFile(over, {.max_bytes = 256}).bytes.empty());
  const FileRead cut = ReadRegularFile(over, {.max_bytes = 256, .cut_larger = true});
  EXPECT_EQ(cut.status, Status::kRead);
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.bytes, std::string(256, 'y'));
  EXPECT_FALSE(ReadRegularFile(exact, {.max_bytes = 256, .cut_larger = true}).cut);

  // A file as large as its size says is refused without a read.
  const std::string sparse = Write("sparse", "z");
  std::filesystem::resize_file(sparse, std::uintmax_t{1} << 30U);
  const int before = InterruptedReads();
  InterruptReadsOf(sparse, 1);
  EXPECT_EQ(ReadRegularFile(sparse, {.max_bytes = 1024}).status, Status::kTooLarge);
  EXPECT_EQ(InterruptedReads(), before) << "it was read";
  InterruptReadsOf(sparse, 0);
}

TEST_F(RegularFileTest, AFileWhoseSizeSaysNothingIsReadToItsEnd) {
  // procfs says 0 (sysfs 4096) whatever the file holds.
  std::ifstream stream("/proc/self/mountinfo");
  const std::string expected((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  ASSERT_GT(expected.size(), 0U);
  const FileRead read = ReadRegularFile("/proc/self/mountinfo", {.max_bytes = std::size_t{1} << 20U});
  EXPECT_EQ(read.status, Status::kRead);
  EXPECT_EQ(read.facts.size, 0);
  EXPECT_EQ(read.bytes, expected);
}

TEST_F(RegularFileTest, AReadCutShortByASignalGoesOn) {
  const std::string text(10000, 'k');
  const std::string file = Write("interrupted", text);
  const int before = InterruptedReads();
  InterruptReadsOf(file, 3);
  const FileRead read = ReadRegularFile(file, {.max_bytes = 20000});
  EXPECT_EQ(InterruptedReads() - before, 3);
  EXPECT_EQ(read.status, Status::kRead);
  EXPECT_EQ(read.bytes, text);
}

TEST_F(RegularFileTest, AFileNoOneMayRead) {
  const std::string file = Write("secret", "secret\n");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  const FileRead refused = ReadRegularFile(file, {.max_bytes = 1024, .only_if_anyone_may_read = true});
  EXPECT_EQ(refused.status, Status::kUnreadable);
  EXPECT_EQ(refused.error, EACCES);
  // As the process may: root reads it, any other user may not.
  const FileRead read = ReadRegularFile(file, {.max_bytes = 1024});
  if (::geteuid() == 0) {
    EXPECT_EQ(read.bytes, "secret\n");
  } else {
    EXPECT_EQ(read.error, EACCES);
  }
}

}  // namespace
}  // namespace kalimbor::testing
