// Stamps, refusals and atomic replacements on Windows: a new file beside
// the old one, written through to the disk, then moved over it with
// MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH, which NTFS does as
// one rename. (ReplaceFileW would keep the old file's security too, but a
// failure of its last step can leave neither file under the name.) The
// numbers are errno's, each Win32 failure told as the nearest one.
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
// windows.h names ReplaceFileW so; this file defines config's own.
#undef ReplaceFile

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/native_handle.h"
#include "base/utf16.h"
#include "base/wide_win32.h"
#include "config/paths.h"
#include "config/text_file.h"

namespace kalimbor::config {

namespace {

using base::Wide;

// What one WriteFile hands over at most.
constexpr std::size_t kLargestWrite = std::size_t{1} << 20U;

bool MeansMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32U) | time.dwLowDateTime);
}

int WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const auto ask = static_cast<DWORD>(std::min(bytes.size(), kLargestWrite));
    if (!::WriteFile(file, bytes.data(), ask, &wrote, nullptr)) return ErrnoOf(static_cast<int>(::GetLastError()));
    if (wrote == 0) return EIO;
    bytes.remove_prefix(wrote);
  }
  return 0;
}

// A name no other writer picks at the same time; CREATE_NEW makes sure.
unsigned RandomNumber() {
  unsigned number = 0;
  if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&number), sizeof number,
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return number;
  }
  static unsigned counter = 0;
  return static_cast<unsigned>(::GetCurrentProcessId()) * 2654435761U + ::GetTickCount() + ++counter;
}

}  // namespace

int ErrnoOf(int platform_error) {
  switch (static_cast<DWORD>(platform_error)) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

FileStamp StampOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA look{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &look)) return {};
  // No inode without opening the file: a file moved into its place is told
  // by its own creation time.
  return {.device = 0,
          .inode = static_cast<std::uint64_t>(Ticks(look.ftCreationTime)),
          .size = static_cast<std::int64_t>((std::uint64_t{look.nFileSizeHigh} << 32U) | look.nFileSizeLow),
          .modified_ns = Ticks(look.ftLastWriteTime) * 100};
}

int MakeDirectories(const std::string& dir) {
  const std::wstring wide = Wide(dir);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
  const std::string parent = AbsoluteDirectoryOf(dir);
  if (!parent.empty() && parent != dir) {
    if (const int failed = MakeDirectories(parent)) return failed;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return ErrnoOf(static_cast<int>(::GetLastError()));
  }
  return 0;
}

int ReplaceRefusal(const std::string& path) {
  if (path.empty()) return EINVAL;
  const std::wstring wide = Wide(path);
  WIN32_FILE_ATTRIBUTE_DATA look{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &look)) {
    const DWORD error = ::GetLastError();
    return MeansMissing(error) ? 0 : ErrnoOf(static_cast<int>(error));
  }
  if ((look.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  if ((look.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EINVAL;
  // A read-only file is what no one may write on Windows; the move would
  // refuse it anyway.
  if ((look.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
  // Whether this process may write it: opened for writing, nothing written.
  const base::UniqueHandle probe(::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe.valid()) return ErrnoOf(static_cast<int>(::GetLastError()));
  return 0;
}

int ReplaceFile(const std::string& path, std::string_view bytes) {
  if (const int refused = ReplaceRefusal(path)) return refused;
  const std::string dir = AbsoluteDirectoryOf(path);
  if (const int failed = MakeDirectories(dir)) return failed;
  const std::wstring target = Wide(path);

  // Beside the file, so that the move stays on one volume.
  std::wstring temporary;
  base::UniqueHandle file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    std::array<char, 9> suffix{};
    std::snprintf(suffix.data(), suffix.size(), "%08x", RandomNumber());
    temporary = Wide(PathIn(dir, "." + std::string(FileNameOf(path)) + "." + suffix.data()));
    file.reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) return ErrnoOf(static_cast<int>(::GetLastError()));
  }
  if (!file.valid()) return EEXIST;
  const auto failed = [&temporary, &file](int error) {
    file.reset();
    ::DeleteFileW(temporary.c_str());
    return error;
  };
  if (const int error = WriteAll(file.get(), bytes)) return failed(error);
  if (!::FlushFileBuffers(file.get())) return failed(ErrnoOf(static_cast<int>(::GetLastError())));
  file.reset();
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failed(ErrnoOf(static_cast<int>(::GetLastError())));
  }
  return 0;
}

}  // namespace kalimbor::config
