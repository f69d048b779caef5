/*
 * Replaces the process's read() with one that can fail a set number of reads of a chosen file, and
 * counts opens of a path from inotify events. InterruptReadsOf arms the trap through process-wide
 * atomics, Interrupts matches a descriptor against them, and read() either reports EINTR or
 * forwards the call.
 */
#include "support/file_traps.h"

#include <dlfcn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kalimbor::testing {

namespace {

std::atomic<dev_t> trapped_device{0};
std::atomic<ino_t> trapped_inode{0};
std::atomic<int> reads_to_interrupt{0};
std::atomic<int> interrupted{0};

using ReadFunction = ssize_t (*)(int, void*, std::size_t);

// Whether this read of `fd` is one to cut short.
bool Interrupts(int fd) {
  if (reads_to_interrupt.load() <= 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_dev != trapped_device.load() || info.st_ino != trapped_inode.load()) {
    return false;
  }
  // The decrement hands out the interruptions, not the first check: if two threads pass that check
  // with 1 left, one gets 1 and interrupts, the other gets 0 and reads normally.
  if (reads_to_interrupt.fetch_sub(1) <= 0) return false;
  interrupted.fetch_add(1);
  return true;
}

}  // namespace

OpenWatch::OpenWatch(const std::string& path) : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!inotify_.valid() || ::inotify_add_watch(inotify_.get(), path.c_str(), IN_OPEN) < 0) {
    throw std::system_error(errno, std::generic_category(), "inotify on " + path);
  }
}

int OpenWatch::Opens() {
  alignas(inotify_event) std::array<char, 4096> events{};
  for (;;) {
    // The descriptor is non-blocking, so an empty queue ends the drain with EAGAIN instead of
    // waiting.
    const ssize_t got = ::read(inotify_.get(), events.data(), events.size());
    if (got <= 0) return opens_;
    for (ssize_t at = 0; at < got;) {
      inotify_event event{};
      std::memcpy(&event, events.data() + at, sizeof event);
      if ((event.mask & IN_OPEN) != 0) ++opens_;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

void InterruptReadsOf(const std::string& path, int count) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), "stat " + path);
  trapped_device = info.st_dev;
  trapped_inode = info.st_ino;
  // Stored last, so a read that sees the new count also sees the device and inode it belongs to.
  reads_to_interrupt = count;
}

int InterruptedReads() { return interrupted.load(); }

}  // namespace kalimbor::testing

// NOLINTNEXTLINE(cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name): the C library's read()
extern "C" ssize_t read(int fd, void* buffer, std::size_t count) {
  // RTLD_NEXT finds the definition after this one; calling ::read here would recurse.
  static const auto next = reinterpret_cast<kalimbor::testing::ReadFunction>(::dlsym(RTLD_NEXT, "read"));
  if (kalimbor::testing::Interrupts(fd)) {
    errno = EINTR;
    return -1;
  }
  return next(fd, buffer, count);
}
