/*
 * Builds compiled message catalogues for tests by running msgfmt as a child process, and undoes a
 * test's temporary directory and environment changes when their guards go out of scope. A test
 * names a target with CataloguePath, usually under a TempDir, and fills it from a fixture with
 * Compile or from text with CompileEntry, which writes a .po file and passes it to Compile. A
 * failure in Compile is a fatal assertion, which returns from Compile alone, so its caller runs
 * on.
 */
#include "support/catalogue_support.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/child_wait.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace kalimbor::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kalimbor-catalogue-XXXXXX").string();
  // mkdtemp() writes the final name over the X's in place, so the path is taken from the buffer
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path PoFixture(const std::string& name) {
  return std::filesystem::path(KALIMBOR_CATALOGUE_FIXTURES) / name;
}

void Compile(const std::filesystem::path& po, const std::filesystem::path& mo,
             const std::vector<std::string>& options) {
  std::filesystem::create_directories(mo.parent_path());
  std::vector<std::string> args = {KALIMBOR_MSGFMT};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-o", mo.string(), po.string()});
  // These pointers lead into the strings of args, which must not change again before the spawn.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, KALIMBOR_MSGFMT, nullptr, nullptr, argv.data(), environ), 0);
  const std::optional<int> ended = AwaitChild(pid, std::chrono::seconds(60));
  // Kills and reaps the child before the assertion below returns.
  if (!ended) EndChild(pid, SIGKILL);
  ASSERT_TRUE(ended) << "msgfmt did not end on " << po;
  ASSERT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "msgfmt failed on " << po;
}

void CompileEntry(const std::string& msgid, const std::string& msgstr, const std::filesystem::path& mo) {
  const std::filesystem::path po = mo.string() + ".po";
  std::filesystem::create_directories(po.parent_path());
  {
    // The block closes the stream, so the text is on disk before msgfmt reads it.
    std::ofstream out(po);
    // The entry with the empty msgid is the catalogue's header, which declares the charset.
    out << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
        << "msgid \"" << msgid << "\"\nmsgstr \"" << msgstr << "\"\n";
  }
  // No "c-format" flag: msgfmt leaves the conversions to our own check.
  Compile(po, mo);
  std::filesystem::remove(po);
}

std::filesystem::path CataloguePath(const std::filesystem::path& directory, const std::string& code,
                                    const std::string& domain) {
  return directory / code / "LC_MESSAGES" / (domain + ".mo");
}

std::vector<std::byte> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

void WriteBytes(const std::filesystem::path& file, const std::vector<std::byte>& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::byte byte : bytes) out.put(static_cast<char>(byte));
}

// Tests change the environment on their one thread only.
// NOLINTBEGIN(concurrency-mt-unsafe)
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // saved_ stays empty for an unset variable, which differs from one set to "": the destructor
  // unsets the first and restores the second.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace kalimbor::testing
