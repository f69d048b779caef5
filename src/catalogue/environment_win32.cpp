// Where the catalogues are and which language is asked for, on Windows:
// LANG as on Linux, else the language the user's Windows shows its own
// texts in; the "locale" folder beside the program, where the installer
// puts it. There is no ../share/kalimbor/locale: a Windows program's files
// all lie in its own folder under Program Files.
#include <windows.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/own_directory.h"
#include "catalogue/catalogue.h"

namespace kalimbor::catalogue {

std::string LanguageFromEnvironment() {
  // Start-up, before any thread of ours reads the environment.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (const char* lang = std::getenv("LANG"); lang != nullptr && *lang != '\0') return lang;
  // "sk-SK", written as gettext writes it: "sk_SK".
  std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> name{};
  const LCID user_interface = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
  const int length = ::LCIDToLocaleName(user_interface, name.data(), static_cast<int>(name.size()), 0);
  std::string language;
  for (int i = 0; i + 1 < length; ++i) {
    const wchar_t c = name.at(static_cast<std::size_t>(i));
    if (c > 0x7F) return {};  // no locale name has such letters: none asked for
    language += c == L'-' ? '_' : static_cast<char>(c);
  }
  return language;
}

std::vector<std::string> DirectoriesBesideExecutable() {
  const std::optional<std::string> bin = base::OwnDirectory();
  if (!bin) return {};
  return {*bin + "\\locale"};
}

char PathSeparator() { return '\\'; }

}  // namespace kalimbor::catalogue
