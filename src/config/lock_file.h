// The lock that keeps two writers of the remembered port from writing at
// once: kalimbor.conf.lock beside the file. It never waits long: a lock
// that stays busy skips the one write. The platform's own way: on Linux
// (lock_file_posix.cpp) taken and given up exactly as Qt's QLockFile takes
// it, so that a Kalimbor built on Qt's settings and this one keep each
// other out, and a lock left by a program that is gone (or by another
// boot, or older than 30 seconds) is taken over, as QLockFile takes it
// over; on Windows (lock_file_win32.cpp) a byte-range lock on the file,
// which Windows gives up with a program that is gone.
//
// No shared state: any thread, the user-interface thread in the program.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kalimbor::config {

class LockFile {
 public:
  // Takes the lock file `path`, trying again for up to `wait` while another
  // holds it; nullopt when it stays busy or cannot be made (`error` says
  // why: EBUSY, or the errno of the step that failed).
  static std::optional<LockFile> TryLock(const std::string& path, std::chrono::milliseconds wait, int& error);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Gives the lock up: the file is removed (on Windows it stays, unlocked).
  ~LockFile();

 private:
  struct Held;
  explicit LockFile(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace kalimbor::config
