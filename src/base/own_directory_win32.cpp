// Where the running program lives on Windows: GetModuleFileNameW, in
// UTF-8, with '\' as Windows writes it.
#include <windows.h>

#include <string>

#include "base/own_directory.h"

namespace kalimbor::base {

namespace {

// The longest path Windows hands out, \\?\ paths included.
constexpr DWORD kLongestPath = 32768;

}  // namespace

std::optional<std::string> OwnDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A path cut to fit ends exactly at the buffer's end.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= kLongestPath) return std::nullopt;
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  path.resize(slash);
  if (path.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0, nullptr, nullptr);
  // A name that is no valid UTF-16 (a lone surrogate) cannot be written
  // down as the program's texts are: no directory rather than a wrong one.
  if (size <= 0) return std::nullopt;
  std::string directory(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), directory.data(),
                        size, nullptr, nullptr);
  return directory;
}

}  // namespace kalimbor::base
