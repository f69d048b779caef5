#include "config/port_memory.h"

#include <chrono>
#include <utility>

#include "base/regular_file.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "config/ini_file.h"
#include "config/lock_file.h"
#include "config/paths.h"
#include "config/text_file.h"

namespace kalimbor::config {

namespace {

constexpr std::string_view kSection = "port";
constexpr std::string_view kKey = "last";
// A file larger than this is no file of ours.
constexpr std::size_t kMaxFileBytes = std::size_t{64} * 1024;
// Another writer's lock is waited for this long at most: the window must
// not stall on it. A lock that stays busy skips this one write.
constexpr std::chrono::milliseconds kLockWait{200};

// Controls would not survive a line of INI, and U+FFFD is what bytes that
// were not UTF-8 read as: neither names a device.
bool IsStorable(std::string_view name) {
  if (name.empty() || !base::IsUtf8(name)) return false;
  while (!name.empty()) {
    const base::Utf8CodePoint next = base::DecodeUtf8(name);
    const char32_t c = next.code_point;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD) return false;
    name.remove_prefix(next.length);
  }
  return true;
}

struct ConfRead {
  bool usable = false;  // missing, or a regular file small enough to read
  std::string bytes;
};

// Read only a file that can be read at once: a FIFO put in its place would
// block the start, and a huge one is no file of ours.
ConfRead ReadConf(const std::string& file) {
  base::FileRead read = base::ReadRegularFile(file, {.max_bytes = kMaxFileBytes});
  switch (read.status) {
    case base::FileRead::Status::kRead:
      return {.usable = true, .bytes = std::move(read.bytes)};
    case base::FileRead::Status::kMissing:
      return {.usable = true};
    case base::FileRead::Status::kNotAFile:
    case base::FileRead::Status::kTooLarge:
    case base::FileRead::Status::kUnreadable:
      break;
  }
  return {};
}

std::optional<std::string> StoredName(std::string_view bytes) {
  IniLookup lookup = LookUpIni(bytes, kSection, kKey);
  // A value with a comma reads as a list, "@Variant(...)" as anything.
  if (lookup.broken || lookup.found != IniLookup::Found::kString || !IsStorable(lookup.value)) return std::nullopt;
  return std::move(lookup.value);
}

}  // namespace

std::string PortMemory::DefaultFile() { return PathIn(ConfigDirectory(), "kalimbor.conf"); }

PortMemory::PortMemory(std::string file) : file_(std::move(file)) {}

std::optional<std::string> PortMemory::Last() const noexcept {
  try {
    const ConfRead read = ReadConf(file_);
    if (!read.usable) return std::nullopt;
    return StoredName(read.bytes);
  } catch (...) {
    return std::nullopt;
  }
}

bool PortMemory::Remember(std::string_view name) noexcept {
  try {
    if (!IsStorable(name) || !ReadConf(file_).usable) return false;
    if (MakeDirectories(AbsoluteDirectoryOf(file_)) != 0) return false;
    int error = 0;
    const std::optional<LockFile> lock = LockFile::TryLock(file_ + ".lock", kLockWait, error);
    if (!lock) return false;
    // What the file holds now, under the lock: another writer's change
    // since the first look stays.
    const ConfRead read = ReadConf(file_);
    if (!read.usable) return false;
    const std::string written = WithIniString(read.bytes, kSection, kKey, name);
    // Never a file that would not give the name back.
    if (StoredName(written) != name) return false;
    return ReplaceFile(file_, written) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace kalimbor::config
