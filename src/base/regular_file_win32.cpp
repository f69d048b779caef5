// The reader of regular files on Windows. A path can name a device with no
// look at the disk at all (CON, NUL, COM1 in any folder, paths into the
// device namespace, a pipe's UNC path), and opening one acts at once: such names are
// refused by their text, before anything is opened. What is left is opened
// for reading and looked at through the handle, which is the file read: a
// disk file, not a folder, or it is closed unread.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/native_handle.h"
#include "base/regular_file.h"
#include "base/wide_win32.h"

namespace kalimbor::base {

namespace {

// A first read for a file whose size says nothing.
constexpr std::size_t kFirstRead = 4096;
// What one ReadFile asks for at most.
constexpr std::size_t kLargestRead = std::size_t{1} << 20U;
// stat's types and permissions, as FileFacts keeps them: a regular file,
// readable by all, writable by its owner unless read-only.
constexpr std::uint32_t kRegular = 0100000;
constexpr std::uint32_t kReadable = 0444;
constexpr std::uint32_t kWritable = 0200;
// From 1601 to 1970, in the 100 ns ticks of a FILETIME.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

FileRead Unreadable(DWORD error, const FileFacts& facts = {}) {
  return {.status = FileRead::Status::kUnreadable, .error = static_cast<int>(error), .facts = facts};
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool SameLetters(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return Upper(x) == Upper(y); });
}

// Whether one part of a path names a DOS device wherever it stands: CON,
// PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 (and with ¹ ² ³), CONIN$ and
// CONOUT$, in any case, with anything after a dot or a colon, and trailing
// spaces and dots, which Windows drops.
bool IsDeviceName(std::wstring_view part) {
  std::wstring_view name = part.substr(0, part.find_first_of(L".:"));
  while (!name.empty() && (name.back() == L' ' || name.back() == L'.')) name.remove_suffix(1);
  for (const std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (SameLetters(name, device)) return true;
  }
  if (name.size() != 4) return false;
  const std::wstring_view stem = name.substr(0, 3);
  const wchar_t digit = name[3];
  const bool numbered =
      (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
  return numbered && (SameLetters(stem, L"COM") || SameLetters(stem, L"LPT"));
}

// Whether `path` may name something other than a file on a disk: a
// device's name, a path into the device namespace (\\.\, \\?\, \??\), or
// a UNC path to the pipes or mail slots of a machine (this one's too).
// Every "\\?\" path is refused, a long file path among them: the program
// never makes one, so one that comes from outside is not taken at its word.
bool NamesADevice(std::wstring_view path) {
  if (path.size() >= 4 && IsSeparator(path[0]) && (path[1] == L'?' || IsSeparator(path[1])) &&
      (path[2] == L'.' || path[2] == L'?') && IsSeparator(path[3])) {
    return true;
  }
  std::size_t share_at = std::wstring_view::npos;  // the share's part of a UNC path
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    const std::size_t server_end = path.find_first_of(L"\\/", 2);
    share_at = server_end == std::wstring_view::npos ? path.size() : server_end + 1;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring_view::npos) end = path.size();
    const std::wstring_view part = path.substr(start, end - start);
    if (start == share_at && (SameLetters(part, L"pipe") || SameLetters(part, L"mailslot"))) return true;
    if (IsDeviceName(part)) return true;
    start = end + 1;
  }
  return false;
}

// `path` in UTF-16; empty for one that is no UTF-8 or holds a NUL.
bool MeansMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_DIRECTORY || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

FileFacts FactsOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32U) |
                                               info.ftLastWriteTime.dwLowDateTime);
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return {.device = info.dwVolumeSerialNumber,
          .inode = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow,
          .size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32U) | info.nFileSizeLow),
          .modified_ns = (ticks - kUnixEpochTicks) * 100,
          .mode = kRegular | kReadable | (read_only ? 0 : kWritable)};
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, const ReadRules& rules) {
  const std::wstring wide = WideName(path);
  if (wide.empty()) return Unreadable(ERROR_INVALID_NAME);
  if (NamesADevice(wide)) return {.status = FileRead::Status::kNotAFile};
  // The look before the open, without opening: a folder, or what Windows
  // calls a device, is never opened.
  WIN32_FILE_ATTRIBUTE_DATA look{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &look)) {
    const DWORD error = ::GetLastError();
    if (MeansMissing(error)) return {};
    return Unreadable(error);
  }
  if ((look.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return {.status = FileRead::Status::kNotAFile};
  }
  // Others may go on writing, renaming or deleting it: a reader does not
  // lock the user's files.
  const UniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (MeansMissing(error)) return {};
    return Unreadable(error);
  }
  // What was opened, as the handle tells: a link may have led elsewhere.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return {.status = FileRead::Status::kNotAFile};
  }
  const FileFacts facts = FactsOf(info);
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(facts.size, 0));
  if (!rules.cut_larger && size > rules.max_bytes) return {.status = FileRead::Status::kTooLarge, .facts = facts};

  // One byte past the bound tells a file larger than it, or one that grew.
  std::string bytes(std::min(size > 0 ? size : kFirstRead, rules.max_bytes) + 1, '\0');
  std::size_t held = 0;
  for (;;) {
    if (held == bytes.size()) {
      if (held > rules.max_bytes) break;
      bytes.resize(std::min(bytes.size() * 2, rules.max_bytes + 1));
    }
    DWORD got = 0;
    const auto ask = static_cast<DWORD>(std::min(bytes.size() - held, kLargestRead));
    if (!::ReadFile(file.get(), bytes.data() + held, ask, &got, nullptr)) return Unreadable(::GetLastError(), facts);
    if (got == 0) break;
    held += got;
  }
  FileRead read{.status = FileRead::Status::kRead, .facts = facts};
  if (held > rules.max_bytes) {
    if (!rules.cut_larger) return {.status = FileRead::Status::kTooLarge, .facts = facts};
    held = rules.max_bytes;
    read.cut = true;
  }
  bytes.resize(held);
  read.bytes = std::move(bytes);
  return read;
}

}  // namespace kalimbor::base
