// What the tests of the configuration files share: a directory of the
// test's own, files written and read back byte for byte, and a write that
// fails on purpose. The test's thread.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kalimbor::testing {

using Texts = std::vector<std::string>;

// A directory of its own under the system's temporary directory, removed
// with all it holds at the end.
class TemporaryDir {
 public:
  TemporaryDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalimbor-config-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TemporaryDir(const TemporaryDir&) = delete;
  TemporaryDir& operator=(const TemporaryDir&) = delete;
  ~TemporaryDir() {
    if (path_.empty()) return;
    // Taken back first: a test may leave a directory no one may enter.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, error)) {
      if (entry.is_directory(error) && !entry.is_symlink(error)) ::chmod(entry.path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, error);
  }
  [[nodiscard]] bool IsValid() const { return !path_.empty(); }
  [[nodiscard]] const std::string& Dir() const { return path_; }
  [[nodiscard]] std::string FilePath(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

class ConfigDir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.IsValid()); }

  [[nodiscard]] std::string Path(std::string_view name) const { return dir_.FilePath(name); }

  static void MakePath(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << ": " << error.message();
  }
  static void Write(const std::string& path, std::string_view bytes) {
    MakePath(std::filesystem::path(path).parent_path().string());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file) << path;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.flush()) << path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "(unreadable)";
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  static bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
  }
  static bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
  static void SetMode(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }
  static void Resize(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0) << path; }
  static void Link(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
  }
  static void RemoveAll(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
  }
  // What the directory holds, hidden files too, sorted: no temporary file
  // is left.
  [[nodiscard]] Texts Entries(const std::string& dir = {}) const {
    Texts names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir.empty() ? dir_.Dir() : dir, error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TemporaryDir dir_;
};

// Sets an environment variable, or unsets it for nullopt, until the end of
// the scope. Tests change the environment on their one thread only.
// NOLINTBEGIN(concurrency-mt-unsafe)
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { Set(old_); }

 private:
  void Set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> old_;
};
// NOLINTEND(concurrency-mt-unsafe)

// Files of this process can grow to `bytes` at most while it lives: a
// write past it fails with EFBIG (the signal that would end the process is
// ignored meanwhile). Works for root as for anyone, where permissions do
// not.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int);
};

}  // namespace kalimbor::testing
