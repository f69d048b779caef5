// The lock beside the remembered port on Windows: an exclusive byte-range
// lock (LockFileEx, without waiting) on kalimbor.conf.lock, tried again
// every 20 ms until the wait is over. Windows gives the lock up with the
// handle, so a program that dies leaves no lock behind and none is taken
// over. The file itself stays: removed, a third writer could make a new
// one and lock that while the second still holds the old.
#include <windows.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "base/native_handle.h"
#include "base/utf16.h"
#include "config/lock_file.h"
#include "config/text_file.h"

namespace kalimbor::config {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kRetry{20};

}  // namespace

struct LockFile::Held {
  base::UniqueHandle file;
  OVERLAPPED range{};
};

std::optional<LockFile> LockFile::TryLock(const std::string& path, milliseconds wait, int& error) {
  const std::u16string units = base::Utf16FromUtf8(path);
  const std::wstring wide(units.begin(), units.end());
  const Clock::time_point deadline = Clock::now() + wait;
  auto held = std::make_unique<Held>();
  // Every writer opens it with the others: the lock, not the sharing,
  // keeps them apart.
  held->file.reset(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held->file.valid()) {
    error = ErrnoOf(static_cast<int>(::GetLastError()));
    return std::nullopt;
  }
  for (;;) {
    held->range = {};
    if (::LockFileEx(held->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &held->range)) {
      error = 0;
      return LockFile(std::move(held));
    }
    const DWORD failure = ::GetLastError();
    if (failure != ERROR_LOCK_VIOLATION && failure != ERROR_IO_PENDING) {
      error = ErrnoOf(static_cast<int>(failure));
      return std::nullopt;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      error = EBUSY;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetry, deadline - now));
  }
}

LockFile::LockFile(std::unique_ptr<Held> held) : held_(std::move(held)) {}
LockFile::LockFile(LockFile&& other) noexcept = default;
LockFile& LockFile::operator=(LockFile&& other) noexcept = default;

LockFile::~LockFile() {
  if (held_ && held_->file.valid()) ::UnlockFileEx(held_->file.get(), 0, 1, 0, &held_->range);
}

}  // namespace kalimbor::config
