#include "support/modem_lines.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace kalimbor::testing {

namespace {

constexpr std::uint32_t kMagic = 0x4b4d4c31;  // "KML1"
constexpr int kSlots = 64;
constexpr std::uint32_t kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI;
constexpr std::uint32_t kOutputs = TIOCM_DTR | TIOCM_RTS;

// Shared between processes: lock-free atomics only.
struct Slot {
  std::atomic<std::int32_t> pty;  // pty number + 1; 0: free
  std::atomic<std::uint32_t> lines;
  std::array<std::atomic<std::uint32_t>, 4> counts;  // cts, dsr, rng, dcd
  std::atomic<std::uint32_t> mode;
  std::atomic<std::int32_t> fail_tid;
  std::atomic<std::int32_t> fail_error;
  std::atomic<std::int32_t> fail_after;  // reads by that thread that still succeed
  std::atomic<std::uint32_t> seq;        // futex word, bumped at every change
  std::atomic<std::int32_t> blocked;
  std::atomic<std::uint32_t> waits;
  std::atomic<std::uint32_t> reads;
  std::atomic<std::uint32_t> entry_held;
  std::atomic<std::int32_t> entering;
};

struct State {
  std::atomic<std::uint32_t> magic;
  std::array<Slot, kSlots> slots;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

constexpr const char* kStateVariable = "KALIMBOR_MODEM_LINES";

State* MapState(const char* path, bool create) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return nullptr;
  if (create && ::ftruncate(fd, sizeof(State)) != 0) {
    ::close(fd);
    return nullptr;
  }
  void* mapped = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  auto* state = static_cast<State*>(mapped);
  std::uint32_t expected = 0;
  state->magic.compare_exchange_strong(expected, kMagic);
  return state;
}

// The program side: attaches only when the test named a state file.
// The program side: attaches once the test has named a state file. Not
// cached while none is named: a process may make modem ioctls before its
// test names one. The environment is written only by Owned(), before the
// test's other threads look.
State* Attached() {
  static std::atomic<State*> state{nullptr};
  static std::mutex attaching;
  if (State* attached = state.load()) return attached;
  const std::lock_guard lock(attaching);
  if (State* attached = state.load()) return attached;
  const char* path = std::getenv(kStateVariable);  // NOLINT(concurrency-mt-unsafe): see above
  if (path == nullptr || *path == '\0') return nullptr;
  State* mapped = MapState(path, false);
  state.store(mapped);
  return mapped;
}

std::string& CreatedPath() {
  static std::string path;
  return path;
}

void RemoveCreated() { ::unlink(CreatedPath().c_str()); }

// The test side: names a state file if none is named yet, and removes the
// one it named when the process ends.
State* Owned() {
  static std::once_flag once;
  std::call_once(once, [] {
    // NOLINTBEGIN(concurrency-mt-unsafe): once, see Attached()
    if (std::getenv(kStateVariable) == nullptr) {
      CreatedPath() = "/tmp/kalimbor-modem-lines-" + std::to_string(::getpid());
      ::unlink(CreatedPath().c_str());
      ::setenv(kStateVariable, CreatedPath().c_str(), 1);
      MapState(CreatedPath().c_str(), true);
      std::atexit(&RemoveCreated);
    } else {
      MapState(std::getenv(kStateVariable), true);
    }
    // NOLINTEND(concurrency-mt-unsafe)
  });
  return Attached();
}

int PtyNumber(dev_t device) {
  const unsigned int major_number = major(device);
  // Unix98 pty slaves: majors 136 to 143.
  if (major_number < 136 || major_number > 143) return -1;
  return static_cast<int>((major_number - 136) * 256 + minor(device));
}

Slot* SlotForFd(int fd) {
  State* state = Attached();
  if (state == nullptr) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return nullptr;
  const int number = PtyNumber(info.st_rdev);
  if (number < 0) return nullptr;
  for (Slot& slot : state->slots) {
    if (slot.pty.load() == number + 1) return &slot;
  }
  return nullptr;
}

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value) {
  // Shared (not private) futexes: the word lives in a file two processes map.
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

void Changed(Slot& slot) {
  slot.seq.fetch_add(1);
  Futex(&slot.seq, FUTEX_WAKE, INT32_MAX);
}

int Fail(int error) {
  errno = error;
  return -1;
}

std::array<std::uint32_t, 4> Counts(const Slot& slot) {
  return {slot.counts[0].load(), slot.counts[1].load(), slot.counts[2].load(), slot.counts[3].load()};
}

// Which counters a TIOCMIWAIT mask watches.
bool CountsDiffer(const std::array<std::uint32_t, 4>& a, const std::array<std::uint32_t, 4>& b, unsigned long mask) {
  return ((mask & TIOCM_CTS) != 0 && a[0] != b[0]) || ((mask & TIOCM_DSR) != 0 && a[1] != b[1]) ||
         ((mask & TIOCM_RNG) != 0 && a[2] != b[2]) || ((mask & TIOCM_CD) != 0 && a[3] != b[3]);
}

int WaitForChange(Slot& slot, unsigned long mask) {
  slot.waits.fetch_add(1);
  // The way into the wait, held open: a signal that lands here runs its
  // handler and is gone, and the wait below still blocks. (Never for long:
  // a test that forgets to let go does not hang.)
  if (slot.entry_held.load() != 0) {
    slot.entering.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (slot.entry_held.load() != 0 && std::chrono::steady_clock::now() < give_up) {
    }
    slot.entering.fetch_sub(1);
  }
  // As the kernel: the counters at the start are the baseline.
  const std::array<std::uint32_t, 4> start = Counts(slot);
  for (;;) {
    const std::uint32_t seq = slot.seq.load();
    const auto mode = static_cast<ModemMode>(slot.mode.load());
    if (mode == ModemMode::kHungUp) return Fail(EIO);
    if (mode == ModemMode::kLevelsOnly) return Fail(EINVAL);
    if (CountsDiffer(start, Counts(slot), mask)) return 0;
    slot.blocked.fetch_add(1);
    const long waited = Futex(&slot.seq, FUTEX_WAIT, seq);
    const int error = errno;
    slot.blocked.fetch_sub(1);
    if (waited != 0 && error == EINTR) return Fail(EINTR);
  }
}

int ModemIoctl(Slot& slot, unsigned long request, void* arg, unsigned long mask) {
  const auto mode = static_cast<ModemMode>(slot.mode.load());
  if (mode == ModemMode::kHungUp) return Fail(EIO);
  switch (request) {
    case TIOCMGET: {
      slot.reads.fetch_add(1);
      const std::int32_t failing = slot.fail_tid.load();
      if (failing != 0 && failing == CurrentTid() && slot.fail_after.fetch_sub(1) <= 0) {
        return Fail(slot.fail_error.load());
      }
      const auto lines = static_cast<int>(slot.lines.load());
      std::memcpy(arg, &lines, sizeof lines);  // a caller's buffer need not be aligned (Python's is not)
      return 0;
    }
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET: {
      // The program drives its outputs only; inputs are the device's.
      int asked = 0;
      std::memcpy(&asked, arg, sizeof asked);
      const auto bits = static_cast<std::uint32_t>(asked) & kOutputs;
      std::uint32_t old = slot.lines.load();
      std::uint32_t now = 0;
      do {
        now = request == TIOCMBIS ? old | bits : request == TIOCMBIC ? old & ~bits : (old & ~kOutputs) | bits;
      } while (!slot.lines.compare_exchange_weak(old, now));
      return 0;
    }
    case TIOCGICOUNT: {
      if (mode == ModemMode::kLevelsOnly) return Fail(ENOTTY);
      serial_icounter_struct counts{};
      counts.cts = static_cast<int>(slot.counts[0].load());
      counts.dsr = static_cast<int>(slot.counts[1].load());
      counts.rng = static_cast<int>(slot.counts[2].load());
      counts.dcd = static_cast<int>(slot.counts[3].load());
      std::memcpy(arg, &counts, sizeof counts);
      return 0;
    }
    case TIOCMIWAIT:
      return WaitForChange(slot, mask);
    default:
      return Fail(EINVAL);
  }
}

bool IsModemRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET ||
         request == TIOCGICOUNT || request == TIOCMIWAIT;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// "/dev/ttySn": the device KALIMBOR_TTYS<n> names, or nothing at all.
struct Redirect {
  bool applies = false;
  const char* path = nullptr;
};

Redirect RedirectFor(const char* path) {
  if (path == nullptr) return {};
  constexpr std::string_view kPrefix = "/dev/ttyS";
  const std::string_view asked(path);
  if (!asked.starts_with(kPrefix)) return {};
  const std::string variable = "KALIMBOR_TTYS" + std::string(asked.substr(kPrefix.size()));
  const char* target = std::getenv(variable.c_str());  // NOLINT(concurrency-mt-unsafe): read only
  return {true, target != nullptr && *target != '\0' ? target : nullptr};
}

using OpenFunction = int (*)(const char*, int, ...);

int OpenVia(OpenFunction next, const char* path, int flags, mode_t mode) {
  const Redirect redirect = RedirectFor(path);
  if (redirect.applies && redirect.path == nullptr) return Fail(ENOENT);
  return next(redirect.applies ? redirect.path : path, flags, mode);
}

}  // namespace

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::string ModemLines::StatePath() {
  Owned();
  return std::getenv(kStateVariable);  // NOLINT(concurrency-mt-unsafe): set once in Owned()
}

ModemLines::ModemLines(const std::string& slave_path) {
  State* state = Owned();
  if (state == nullptr) throw std::runtime_error("modem lines: no state file");
  struct stat info {};
  if (::stat(slave_path.c_str(), &info) != 0) throw std::runtime_error("modem lines: no such pty " + slave_path);
  const int number = PtyNumber(info.st_rdev);
  if (number < 0) throw std::runtime_error("modem lines: not a pty slave: " + slave_path);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = state->slots[i];
    std::int32_t expected = 0;
    // Reset before the slot is visible to the program side.
    if (slot.pty.load() == 0) {
      slot.lines = 0;
      for (auto& count : slot.counts) count = 0;
      slot.mode = 0;
      slot.fail_tid = 0;
      slot.fail_error = 0;
      slot.waits = 0;
      slot.reads = 0;
      slot.entry_held = 0;
    }
    if (slot.pty.compare_exchange_strong(expected, number + 1)) {
      slot_ = i;
      return;
    }
  }
  throw std::runtime_error("modem lines: every slot is taken");
}

ModemLines::~ModemLines() {
  Slot& slot = Owned()->slots[slot_];
  slot.mode = static_cast<std::uint32_t>(ModemMode::kHungUp);  // wakes and fails any waiter left
  Changed(slot);
  slot.pty = 0;
}

void ModemLines::SetInputs(std::uint32_t tiocm_lines) {
  Slot& slot = Owned()->slots[slot_];
  std::uint32_t old = slot.lines.load();
  while (!slot.lines.compare_exchange_weak(old, (old & ~kInputs) | (tiocm_lines & kInputs))) {
  }
  // As a UART: the level is there first, and its interrupt counts it.
  const std::uint32_t changed = (old ^ tiocm_lines) & kInputs;
  if ((changed & TIOCM_CTS) != 0) slot.counts[0].fetch_add(1);
  if ((changed & TIOCM_DSR) != 0) slot.counts[1].fetch_add(1);
  if ((changed & TIOCM_RI) != 0) slot.counts[2].fetch_add(1);
  if ((changed & TIOCM_CD) != 0) slot.counts[3].fetch_add(1);
  Changed(slot);
}

void ModemLines::Pulse(std::uint32_t tiocm_line) {
  Slot& slot = Owned()->slots[slot_];
  const int index = tiocm_line == TIOCM_CTS ? 0 : tiocm_line == TIOCM_DSR ? 1 : tiocm_line == TIOCM_RI ? 2 : 3;
  slot.counts[index].fetch_add(2);
  Changed(slot);
}

std::uint32_t ModemLines::Lines() const { return Owned()->slots[slot_].lines.load(); }

void ModemLines::SetMode(ModemMode mode) {
  Slot& slot = Owned()->slots[slot_];
  slot.mode = static_cast<std::uint32_t>(mode);
  Changed(slot);
}

void ModemLines::FailReadsFrom(pid_t tid, int error, int after) {
  Slot& slot = Owned()->slots[slot_];
  slot.fail_error = error;
  slot.fail_after = after;
  slot.fail_tid = tid;
}

void ModemLines::HoldWaitEntry(bool hold) { Owned()->slots[slot_].entry_held = hold ? 1 : 0; }

int ModemLines::Entering() const { return Owned()->slots[slot_].entering.load(); }

int ModemLines::Blocked() const { return Owned()->slots[slot_].blocked.load(); }
std::uint32_t ModemLines::Waits() const { return Owned()->slots[slot_].waits.load(); }
std::uint32_t ModemLines::Reads() const { return Owned()->slots[slot_].reads.load(); }

}  // namespace kalimbor::testing

// The interposed calls. Everything that is not ours goes straight on.

// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name)
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  using IoctlFunction = int (*)(int, unsigned long, ...);
  static const auto next = kalimbor::testing::Next<IoctlFunction>("ioctl");
  va_list args;
  va_start(args, request);
  // TIOCMIWAIT takes its mask by value, the rest a pointer.
  unsigned long mask = 0;
  void* arg = nullptr;
  if (request == TIOCMIWAIT) {
    mask = va_arg(args, unsigned long);
  } else {
    arg = va_arg(args, void*);
  }
  va_end(args);
  if (kalimbor::testing::IsModemRequest(request)) {
    if (kalimbor::testing::Slot* slot = kalimbor::testing::SlotForFd(fd)) {
      return kalimbor::testing::ModemIoctl(*slot, request, arg, mask);
    }
  }
  return request == TIOCMIWAIT ? next(fd, request, mask) : next(fd, request, arg);
}

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  static const auto next = kalimbor::testing::Next<kalimbor::testing::OpenFunction>("open");
  return kalimbor::testing::OpenVia(next, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  static const auto next = kalimbor::testing::Next<kalimbor::testing::OpenFunction>("open64");
  return kalimbor::testing::OpenVia(next, path, flags, mode);
}
// NOLINTEND(cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp,readability-inconsistent-declaration-parameter-name)
