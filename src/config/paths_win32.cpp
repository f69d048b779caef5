// Paths on Windows: '\' separators (a '/' is taken as one too), drive
// letters and UNC roots, as GetFullPathNameW makes them; the user's
// roaming application data as the configuration directory.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/utf16.h"
#include "base/wide_win32.h"
#include "config/paths.h"

namespace kalimbor::config {

namespace {

using base::Utf8;
using base::Wide;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// How long the root of a full path is: "C:\" (3), "\\server\share\"
// (through its separator), "\\?\C:\" and "\\.\" device paths alike.
std::size_t RootLength(std::wstring_view path) {
  std::size_t at = 0;
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
      IsSeparator(path[3])) {
    at = 4;
  }
  if (path.size() >= at + 2 && path[at + 1] == L':') {
    return path.size() > at + 2 && IsSeparator(path[at + 2]) ? at + 3 : at + 2;
  }
  if (at == 0 && path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\: the root ends after the share's name.
    std::size_t end = path.find_first_of(L"\\/", 2);
    if (end == std::wstring_view::npos) return path.size();
    end = path.find_first_of(L"\\/", end + 1);
    return end == std::wstring_view::npos ? path.size() : end + 1;
  }
  return at;
}

bool IsAbsolute(std::wstring_view path) {
  return (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) ||
         (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

}  // namespace

std::string ConfigDirectory() {
  PWSTR found = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &found);
  const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(found, &::CoTaskMemFree);
  std::wstring base;
  if (SUCCEEDED(result) && found != nullptr) base = found;
  if (base.empty()) {
    // The variable the same folder has always been named by; only an
    // absolute one, so that no file lands in the working directory (a
    // scheduled task's is System32).
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program sets the environment
    if (const wchar_t* variable = ::_wgetenv(L"APPDATA"); variable != nullptr && IsAbsolute(variable)) base = variable;
  }
  if (base.empty()) return {};
  while (base.size() > RootLength(base) && IsSeparator(base.back())) base.pop_back();
  return Utf8(base) + (IsSeparator(base.back()) ? "" : "\\") + "Kalimbor";
}

std::string PathIn(const std::string& directory, std::string_view name) {
  // No directory names no file: "\NAME" would be the root of the drive.
  if (directory.empty()) return {};
  const bool ends = directory.back() == '\\' || directory.back() == '/';
  return directory + (ends ? "" : "\\") + std::string(name);
}

std::string AbsoluteDirectoryOf(std::string_view path) {
  const std::wstring wide = Wide(path.empty() ? std::string_view(".") : path);
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return Utf8(wide);
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length + 1);
  }
  const std::size_t root = RootLength(full);
  while (full.size() > root && IsSeparator(full.back())) full.pop_back();
  const std::size_t last = full.find_last_of(L"\\/");
  if (last == std::wstring::npos || last < root) return Utf8(full.substr(0, root));
  return Utf8(full.substr(0, last));
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace kalimbor::config
