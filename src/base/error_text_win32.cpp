// Win32's words for its numbers, through FormatMessageW in the user's
// language, as UTF-8. (The C++ library of MinGW-w64 12 says strerror's
// words for a Win32 number: 5 would read as "Input/output error".)
#include <windows.h>

#include <string>
#include <string_view>

#include "base/error_text.h"

namespace kalimbor::base {

namespace {

std::string Utf8(std::wstring_view text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string ErrorText(int error) {
  wchar_t* text = nullptr;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): FormatMessageW's way to hand back its buffer
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words;
  if (length > 0 && text != nullptr) words.assign(text, length);
  if (text != nullptr) ::LocalFree(text);
  // One line: its end, and a full stop, go.
  while (!words.empty() &&
         (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' || words.back() == L'.')) {
    words.pop_back();
  }
  for (wchar_t& c : words) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  if (words.empty()) return "Win32 error " + std::to_string(error);
  return Utf8(words);
}

std::string ErrorText(const std::system_error& failure) {
  if (failure.code().category() == std::generic_category()) return failure.code().message();
  return ErrorText(failure.code().value());
}

}  // namespace kalimbor::base
