// Catalogues for tests: a temporary catalogue directory, catalogue files
// made by GNU msgfmt from the fixtures or from text, and environment
// variables set for one test. The test's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalimbor::testing {

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The fixture .po file `name` (in tests/fixtures/catalogue).
std::filesystem::path PoFixture(const std::string& name);

// msgfmt of `po` with `options` into `mo`; the directories are made.
// Fails the test if msgfmt does.
void Compile(const std::filesystem::path& po, const std::filesystem::path& mo,
             const std::vector<std::string>& options = {});

// msgfmt of a catalogue holding one entry, `msgid` translated as `msgstr`
// (both in .po quoting).
void CompileEntry(const std::string& msgid, const std::string& msgstr, const std::filesystem::path& mo);

// `<directory>/<code>/LC_MESSAGES/<domain>.mo`
std::filesystem::path CataloguePath(const std::filesystem::path& directory, const std::string& code,
                                    const std::string& domain);

std::vector<std::byte> ReadBytes(const std::filesystem::path& file);
// Writes `bytes` to `file`, making its directories.
void WriteBytes(const std::filesystem::path& file, const std::vector<std::byte>& bytes);

// Sets (or with nullopt unsets) an environment variable for the guard's
// lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace kalimbor::testing
