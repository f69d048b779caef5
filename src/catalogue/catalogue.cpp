/*
 * Finds translations in .mo files and falls back to the original text whenever none is usable. A
 * language code and a list of directories select the files; the first lookup in a domain loads its
 * file and records the outcome, and later lookups use that record alone. Each translation found is
 * compared with its original, conversion by conversion, before it is handed out. Built-in texts
 * are resolved into an array of their own, which is why domains have to be added before that step.
 * One catalogue serves the whole program and is replaced as a whole.
 */
#include "catalogue/catalogue.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/error_text.h"
#include "base/regular_file.h"
#include "base/thread_check.h"
#include "base/utf8.h"

namespace kalimbor::catalogue {

namespace {

// Longer than any locale name; keeps the path well inside NAME_MAX.
constexpr std::size_t kLongestCode = 64;
// Far more than a catalogue of this program's few texts can need; a
// larger file is refused rather than read into memory.
constexpr std::size_t kLargestFile = std::size_t{64} << 20U;

// Indexed by BuiltIn, so the order must follow the enumerators. These texts are also the msgids
// looked up in the catalogues.
constexpr std::array<std::string_view, static_cast<std::size_t>(BuiltIn::kCount)> kBuiltIns = {
    "OK", "Application Error", "Thread creation error: %s", "Error", "Runtime error %d: %s",
};

bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A name that can only ever be one path component below the directory.
bool IsSafeName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsAsciiLetterOrDigit(c) && c != '_' && c != '-' && c != '@') return false;
  }
  return true;
}

[[noreturn]] void FailUnreadable(const std::string& file, const std::string& reason) {
  throw CatalogueError("the message catalogue " + file + " cannot be read: " + reason);
}

[[noreturn]] void FailUnreadable(const std::string& file, int error) { FailUnreadable(file, base::ErrorText(error)); }

// The file's bytes, or nullopt when there is no such file. Anything else
// that keeps it from being read is a CatalogueError.
std::optional<std::string> ReadIfPresent(const std::string& file) {
  base::FileRead read = base::ReadRegularFile(file, {.max_bytes = kLargestFile});
  switch (read.status) {
    case base::FileRead::Status::kRead:
      return std::move(read.bytes);
    case base::FileRead::Status::kMissing:
      return std::nullopt;
    case base::FileRead::Status::kNotAFile:
      FailUnreadable(file, "it is not a regular file");
    case base::FileRead::Status::kTooLarge:
      FailUnreadable(file, "it is larger than " + std::to_string(kLargestFile >> 20U) + " MiB");
    case base::FileRead::Status::kUnreadable:
      FailUnreadable(file, read.error);
  }
  // Each case above returns or throws, so only a status outside the listed ones gets here.
  FailUnreadable(file, EIO);
}

}  // namespace

Settings SettingsFromEnvironment() { return {LanguageFromEnvironment(), DirectoriesBesideExecutable()}; }

// "sk_SK.UTF-8" becomes "sk_SK". Without a "." the whole of `raw` is checked, and "../x" is cut to
// nothing and so refused.
std::string LanguageCode(std::string_view raw) {
  // Cutting at the first "." also leaves no ".." to climb out with.
  const std::string_view code = raw.substr(0, raw.find('.'));
  if (code.size() > kLongestCode || !IsSafeName(code)) return {};
  return std::string(code);
}

// Scans once from left to right, taking each conversion as position, flags, width, precision,
// length and kind. One malformed "%" discards the whole result, as with "50%", where the text ends
// before a kind.
std::optional<std::vector<std::string>> ConversionsOf(std::string_view text) {
  constexpr std::string_view kFlags = "-+ #0'I";
  constexpr std::string_view kConversions = "diouxXeEfFgGaAcCsSpnm";
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<std::string> conversions;
  std::size_t i = 0;
  const auto skip_digits = [&] {
    while (i < text.size() && is_digit(text[i])) ++i;
  };
  const auto at = [&](std::string_view set) {
    return i < text.size() && text[i] != '\0' && set.find(text[i]) != std::string_view::npos;
  };
  while (i < text.size()) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    const std::size_t start = i++;
    if (at("%")) {
      ++i;
      continue;
    }
    // An argument position, "2$".
    const std::size_t digits = i;
    // Digits are a position only if "$" follows. In "%05d" none does, so the scan goes back and
    // reads "0" as a flag and "5" as the width.
    skip_digits();
    if (i > digits && at("$")) {
      ++i;
    } else {
      i = digits;
    }
    while (at(kFlags)) ++i;
    if (at("*")) {
      ++i;
    } else {
      skip_digits();
    }
    if (at(".")) {
      ++i;
      if (at("*")) {
        ++i;
      } else {
        skip_digits();
      }
    }
    while (at("hlLqjzZt")) ++i;
    if (!at(kConversions)) return std::nullopt;
    ++i;
    conversions.emplace_back(text.substr(start, i - start));
  }
  return conversions;
}

// Conversions are compared as written, so "%i" does not match "%d", and "%2$s %1$s" is refused for
// "%s %s". An original with a malformed "%" is never translated, since both lists must exist.
bool MayTranslate(std::string_view original, std::string_view translation) {
  if (!base::IsUtf8(translation)) return false;
  const auto wanted = ConversionsOf(original);
  const auto given = ConversionsOf(translation);
  return wanted && given && *wanted == *given;
}

// Inserted text is not scanned again, so a "%" inside an argument stays as it is. "%5d" is no
// conversion here and is copied character by character.
std::string Format(std::string_view format, std::span<const FormatArg> args) {
  std::string text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char kind = i + 1 < format.size() ? format[i + 1] : '\0';
    if (format[i] != '%' || (kind != '%' && kind != 'd' && kind != 's')) {
      text += format[i];
      continue;
    }
    ++i;
    if (kind == '%') {
      text += '%';
      continue;
    }
    // An argument is used up only by a conversion of its type: with 5 as the sole argument, "%s
    // %d" gives "%s 5".
    const FormatArg* arg = next < args.size() ? &args[next] : nullptr;
    if (kind == 'd' && arg != nullptr && std::holds_alternative<long long>(*arg)) {
      text += std::to_string(std::get<long long>(*arg));
      ++next;
    } else if (kind == 's' && arg != nullptr && std::holds_alternative<std::string_view>(*arg)) {
      text += std::get<std::string_view>(*arg);
      ++next;
    } else {
      text += '%';
      text += kind;
    }
  }
  return text;
}

std::string_view OriginalOf(BuiltIn text) { return kBuiltIns.at(static_cast<std::size_t>(text)); }

Catalogue::Catalogue(const Settings& settings)
    : language_(LanguageCode(settings.language)), directories_(settings.directories) {}

void Catalogue::AddBuiltInDomain(std::string_view domain) {
  start_thread_.Check("Catalogue::AddBuiltInDomain");
  // A domain added twice keeps its first place in the lookup order.
  for (const std::string& known : built_in_domains_) {
    if (known == domain) return;
  }
  built_in_domains_.emplace_back(domain);
}

std::string_view Catalogue::Translate(std::string_view domain, std::string_view msgid) {
  start_thread_.Check("Catalogue::Translate");
  if (language_.empty()) return msgid;
  // A domain without a file has an entry too, so the directories are searched only once for it. If
  // Load throws, no entry is made and the next lookup tries again.
  if (domains_.find(domain) == domains_.end()) Load(domain);
  return TranslateLoaded(domain, msgid);
}

std::string_view Catalogue::TranslateLoaded(std::string_view domain, std::string_view msgid) const noexcept {
  return FindLoaded(domain, msgid).value_or(msgid);
}

void Catalogue::ResolveBuiltIns() {
  start_thread_.Check("Catalogue::ResolveBuiltIns");
  if (!language_.empty()) {
    for (const std::string& domain : built_in_domains_) {
      if (domains_.find(domain) == domains_.end()) Load(domain);
    }
  }
  // Filled apart and moved in at the end, so a CatalogueError from a load above leaves the earlier
  // texts in place. Without a language, each text is its original.
  std::array<std::string, kBuiltIns.size()> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts.at(i) = BuiltInLoaded(kBuiltIns.at(i));
  built_ins_ = std::move(texts);
}

std::string_view Catalogue::Text(BuiltIn text) const noexcept {
  const auto index = static_cast<std::size_t>(text);
  // kCount and anything beyond it give an empty text; the check also keeps both array accesses
  // below in range.
  if (index >= kBuiltIns.size()) return {};
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked on the same line
  return built_ins_ ? std::string_view((*built_ins_)[index]) : BuiltInLoaded(kBuiltIns[index]);
}

// Nothing comes back for a domain not loaded, a domain without a file, an unknown msgid, or a
// translation whose conversions differ from the original's.
std::optional<std::string_view> Catalogue::FindLoaded(std::string_view domain, std::string_view msgid) const noexcept {
  const auto found = domains_.find(domain);
  if (found == domains_.end() || !found->second) return std::nullopt;
  const auto translation = found->second->Find(msgid);
  if (!translation || !MayTranslate(msgid, *translation)) return std::nullopt;
  return translation;
}

// A translation refused in one domain does not end the search; the next domain is asked.
std::string_view Catalogue::BuiltInLoaded(std::string_view msgid) const noexcept {
  for (const std::string& domain : built_in_domains_) {
    if (const auto translation = FindLoaded(domain, msgid)) return *translation;
  }
  return msgid;
}

// For "sk_SK" and domain "default", each directory is tried with sk_SK/LC_MESSAGES/default.mo,
// then sk/LC_MESSAGES/default.mo. A domain name that could leave the directory gets an entry
// without a file.
void Catalogue::Load(std::string_view domain) {
  std::optional<MoCatalog> catalog;
  if (IsSafeName(domain)) {
    std::vector<std::string> codes = {language_};
    if (language_.size() > 2) codes.push_back(language_.substr(0, 2));
    // One directory completely before the next: a catalogue beside the
    // executable wins over an installed one of a shorter code.
    for (const std::string& directory : directories_) {
      // An empty name has no last character for the separator test below.
      if (directory.empty()) continue;
      for (const std::string& code : codes) {
        const char separator = PathSeparator();
        std::string file = directory;
        if (file.back() != '/' && file.back() != separator) file += separator;
        file.append(code).append(1, separator).append("LC_MESSAGES").append(1, separator);
        file.append(domain).append(".mo");
        auto bytes = ReadIfPresent(file);
        if (!bytes) continue;
        // Recorded before parsing, so a file that turns out invalid is listed as well.
        files_read_.push_back(file);
        try {
          catalog = MoCatalog::Parse(std::as_bytes(std::span(*bytes)));
        } catch (const MoFormatError& e) {
          throw CatalogueError("the message catalogue " + file + " is not valid: " + e.what());
        }
        // The first file found settles the domain, even if it lacks some msgid that a later file
        // has.
        domains_.emplace(domain, std::move(catalog));
        return;
      }
    }
  }
  domains_.emplace(domain, std::move(catalog));
}

Catalogue& Current() {
  static Catalogue catalogue;
  return catalogue;
}

// The first call binds `installer` to its thread, and debug builds hold later calls to that
// thread. The assignment also binds the catalogue's own check to the caller. Views into the
// previous catalogue's texts must not be used afterwards.
void Install(Catalogue catalogue) {
  static const base::ThreadCheck installer;
  installer.Check("catalogue::Install");
  Current() = std::move(catalogue);
}

}  // namespace kalimbor::catalogue
