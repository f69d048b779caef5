// Message catalogues: which language, where its catalogues are, which
// domains the built-in texts go through, and the lookups. Only the serial
// component's failure texts and the built-in texts of our own layers come
// here; the window's texts and those the handlers set never do.
//
// Files are read only while the program starts, on the user-interface
// thread; afterwards the catalogue is only read, from any thread. No Qt.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/thread_check.h"
#include "catalogue/mo_catalog.h"

namespace kalimbor::catalogue {

// The domain of the program's own texts.
inline constexpr std::string_view kDefaultDomain = "default";

// Where the catalogues come from: the language as the environment gives it
// (before it is cut and checked) and the catalogue directories, in the order
// they are searched.
struct Settings {
  std::string language;
  std::vector<std::string> directories;
};

// "LANG", or, when that is unset or empty, the C library's locale for
// messages as setlocale(LC_MESSAGES, "") resolves it (the locale in force
// is restored); on Windows the language of the user's Windows ("sk_SK").
// User-interface thread, before any other thread of ours.
std::string LanguageFromEnvironment();

// The catalogue directories of the running executable, from its own
// directory (not the working directory): "locale" beside it, as in a build
// tree, then "../share/kalimbor/locale", as in an installed copy; on
// Windows "locale" beside it alone, where an installed copy has it too.
// Empty when the executable cannot be found. Any thread.
std::vector<std::string> DirectoriesBesideExecutable();

// What a catalogue's path is put together with in those directories: '/',
// or '\' on Windows, so that a failure names the file as the platform
// writes it. Any thread.
char PathSeparator();

// Both of the above. User-interface thread, at start-up.
Settings SettingsFromEnvironment();

// The language code of `raw`: cut before its first ".". Empty, so that no
// catalogue is looked up, for a code longer than 64 characters (no locale
// name comes near) and for one holding anything but ASCII letters, digits,
// "_", "-" and "@" (which keeps path separators and ".." out). Any thread.
std::string LanguageCode(std::string_view raw);

// A catalogue file that is present but cannot be read or is not a valid
// catalogue. The message names the file and what is wrong with it.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The printf conversions of `text` in order ("%%" is none), each as written
// ("%d", "%-5s"); nullopt when a "%" starts no valid conversion. Any thread.
std::optional<std::vector<std::string>> ConversionsOf(std::string_view text);

// Whether `translation` may stand for `original`: valid UTF-8, with the same
// conversions in the same order. Any thread.
bool MayTranslate(std::string_view original, std::string_view translation);

// `format` with "%d" and "%s" replaced by the arguments in order and "%%" by
// "%". Never reads past `args`: a conversion without an argument of its
// type, or of another kind, stays as written. Any thread.
using FormatArg = std::variant<long long, std::string_view>;
std::string Format(std::string_view format, std::span<const FormatArg> args);

// The platform's built-in texts that our own layers show.
enum class BuiltIn {
  kOk,                   // the message boxes' button
  kApplicationError,     // the last-chance box's caption
  kThreadCreationError,  // "%s": the system's description of the error
  kRuntimeErrorCaption,  // the run-time error box's caption
  kRuntimeError,         // "%d": the exit code, "%s": what went wrong
  kCount,
};

// The text as written. Any thread.
std::string_view OriginalOf(BuiltIn text);

class Catalogue {
 public:
  // No language: nothing is ever looked up. Any thread.
  Catalogue() = default;
  // Chooses the language code and the directories; reads no file yet. Any
  // thread.
  explicit Catalogue(const Settings& settings);

  // The language code in use; empty when there is none. Any thread.
  [[nodiscard]] const std::string& Language() const { return language_; }

  // Adds a domain that built-in texts go through, after "default" and the
  // domains added before. User-interface thread, at start-up.
  void AddBuiltInDomain(std::string_view domain);
  // "default" and the domains added, in lookup order. Any thread.
  [[nodiscard]] const std::vector<std::string>& BuiltInDomains() const { return built_in_domains_; }

  // The translation of `msgid` in `domain`, or `msgid` itself. The first
  // lookup in a domain looks for its file in each directory in turn, there
  // under the language code, then under its first two letters; the first
  // file found is read, and no other. Throws CatalogueError.
  // User-interface thread, at start-up.
  std::string_view Translate(std::string_view domain, std::string_view msgid);

  // The same from the domains already read only; never touches a file.
  // Any thread.
  [[nodiscard]] std::string_view TranslateLoaded(std::string_view domain, std::string_view msgid) const noexcept;

  // Looks up every built-in text through "default" and then each added
  // domain in turn, the first translation found winning, so that every
  // catalogue file is read now. Throws CatalogueError. User-interface
  // thread, at start-up.
  void ResolveBuiltIns();

  // A built-in text as resolved; before ResolveBuiltIns, as far as the
  // domains read so far translate it. Any thread.
  [[nodiscard]] std::string_view Text(BuiltIn text) const noexcept;

  // The catalogue files read, in order. Any thread.
  [[nodiscard]] const std::vector<std::string>& FilesRead() const { return files_read_; }

 private:
  std::optional<std::string_view> FindLoaded(std::string_view domain, std::string_view msgid) const noexcept;
  std::string_view BuiltInLoaded(std::string_view msgid) const noexcept;
  void Load(std::string_view domain);

  std::string language_;
  std::vector<std::string> directories_;
  std::vector<std::string> built_in_domains_{std::string(kDefaultDomain)};
  // A domain looked up has an entry; nullopt when it has no file.
  std::map<std::string, std::optional<MoCatalog>, std::less<>> domains_;
  std::vector<std::string> files_read_;
  std::optional<std::array<std::string, static_cast<std::size_t>(BuiltIn::kCount)>> built_ins_;
  // Files are read, and domains added, on the thread that made or installed
  // the catalogue only.
  base::ThreadCheck start_thread_;
};

// The program's catalogue; one without a language until Install. Reading it
// is safe from any thread once start-up is over.
Catalogue& Current();

// Makes `catalogue` the program's. User-interface thread, at start-up (and
// between tests), while no other thread reads the catalogue.
void Install(Catalogue catalogue);

}  // namespace kalimbor::catalogue
