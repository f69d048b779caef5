// Where the catalogues are and which language is asked for, on POSIX: LANG
// or the C library's locale for messages, and the build tree's and the
// installed copy's folders.
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/own_directory.h"
#include "catalogue/catalogue.h"

namespace kalimbor::catalogue {

std::string LanguageFromEnvironment() {
  // Start-up, before any thread of ours reads the environment or the locale.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (const char* lang = std::getenv("LANG"); lang != nullptr && *lang != '\0') return lang;
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* in_force = std::setlocale(LC_MESSAGES, nullptr);
  const std::string saved = in_force != nullptr ? in_force : "C";
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* resolved = std::setlocale(LC_MESSAGES, "");
  std::string language = resolved != nullptr ? resolved : "";
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  std::setlocale(LC_MESSAGES, saved.c_str());
  return language;
}

std::vector<std::string> DirectoriesBesideExecutable() {
  // Text alone: std::filesystem would fault in a good part of libstdc++ at
  // every start. The kernel's path holds no symbolic link, so ".." is
  // resolved by cutting off the last part.
  const std::optional<std::string> bin = base::OwnDirectory();
  if (!bin) return {};
  const std::size_t slash = bin->rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : bin->substr(0, slash);
  return {*bin + "/locale", prefix + "/share/kalimbor/locale"};
}

char PathSeparator() { return '/'; }

}  // namespace kalimbor::catalogue
