// Open, lock and look-up of the tty backend; the open line's calls are in
// tty_line.cpp.
#include "comm/posix/tty_comm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "comm/posix/holders.h"
#include "comm/posix/line_settings.h"
#include "comm/posix/modem_ioctl.h"
#include "comm/posix/proc_locks.h"
#include "comm/posix/tty_line.h"

namespace kalimbor::comm::posix {

namespace {

// Whether `rdev` is a terminal, known without opening it. Unix98 pty slaves
// (majors 136 to 143) have no entry in sysfs; every other tty is a device
// of the tty class there.
bool IsTtyDevice(dev_t rdev) {
  constexpr unsigned kFirstPtySlave = 136;
  constexpr unsigned kLastPtySlave = 143;
  const unsigned number = major(rdev);
  if (number >= kFirstPtySlave && number <= kLastPtySlave) return true;
  const std::string link = "/sys/dev/char/" + std::to_string(number) + ":" + std::to_string(minor(rdev));
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (length <= 0) return false;
  // .../tty/ttyUSB0, devices/virtual/tty/rfcomm0
  return std::string_view(target.data(), static_cast<std::size_t>(length)).find("/tty/") != std::string_view::npos;
}

}  // namespace

std::string TtyComm::DeviceFileOf(std::string_view name) {
  constexpr std::string_view kCom = "COM";
  constexpr int kHighestPort = 256;
  // A path is opened as it is: open() follows a link to its device, and
  // Open refuses what is no terminal.
  if (name.starts_with('/')) {
    if (name.find('\0') != std::string_view::npos) return {};
    return std::string(name);
  }
  if (!name.starts_with(kCom)) return {};
  const std::string_view digits = name.substr(kCom.size());
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return {};
  int number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc{} || stop != end || number < 1 || number > kHighestPort) return {};
  return "/dev/ttyS" + std::to_string(number - 1);
}

TtyComm::TtyComm() : device_map_(&TtyComm::DeviceFileOf) {}

void TtyComm::SetDeviceMap(DeviceMap map) {
  const std::lock_guard lock(mu_);
  device_map_ = std::move(map);
}

std::string TtyComm::MappedFile(std::string_view name) const {
  const std::lock_guard lock(mu_);
  return device_map_ ? device_map_(name) : std::string();
}

PortFacts TtyComm::FactsOf(std::string_view name) const {
  std::string file = MappedFile(name);
  const PortPlace place = file.starts_with("/dev/ttyS") ? PortPlace::kBuiltIn : PortPlace::kOther;
  return {.place = place, .device_file = std::move(file)};
}

std::string TtyComm::PresentDevice(std::string_view name) const {
  const std::string file = MappedFile(name);
  if (file.empty()) return {};
  // Links resolved, so that a by-id name and its ttyUSB agree.
  std::array<char, PATH_MAX> resolved{};
  if (::realpath(file.c_str(), resolved.data()) == nullptr) return {};
  struct stat info {};
  if (::stat(resolved.data(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
  return resolved.data();
}

std::optional<Holder> TtyComm::HolderOf(std::string_view name) const {
  const std::string device = MappedFile(name);
  if (device.empty()) return std::nullopt;
  return FindHolder(device);
}

Result<std::unique_ptr<Line>> TtyComm::Open(std::string_view name) {
  const std::string device = MappedFile(name);
  if (device.empty()) return {nullptr, ENOENT};

  // A name may be any path: what it names is looked at before a driver sees
  // an open, since opening some devices acts at once (a watchdog arms).
  // O_PATH reaches the inode without its driver, and the open below goes
  // through this very descriptor, so nothing can be swapped in between.
  const base::UniqueFd where(::open(device.c_str(), O_PATH | O_CLOEXEC));
  if (!where.valid()) return {nullptr, errno};
  struct stat info {};
  if (::fstat(where.get(), &info) != 0) return {nullptr, errno};
  if (!S_ISCHR(info.st_mode) || !IsTtyDevice(info.st_rdev)) return {nullptr, ENOTTY};
  // Held by another program: refused without an open, which would raise
  // DTR and RTS under the holder and, once refused, drop them (the lock
  // below holds against root, the kernel's exclusive mode does not).
  if (const std::optional<pid_t> holder = LockHolder(info.st_dev, info.st_ino); holder && *holder != ::getpid()) {
    return {nullptr, EWOULDBLOCK};
  }

  // Opened into locals; the line takes them once nothing can fail.
  // O_NONBLOCK: open does not wait for carrier, and writes can time out.
  const std::string reopen = "/proc/self/fd/" + std::to_string(where.get());
  base::UniqueFd fd(::open(reopen.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {nullptr, errno};
  // Linux raises DTR and RTS on every open of a tty (unless its speed is B0).
  // Drop them right away so the pulse a device may react to stays as short
  // as the kernel allows; Configure sets the levels asked for.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (const LineCall dropped = ModemIoctl(fd.get(), TIOCMBIC, &lines); dropped.error != 0) {
    return {nullptr, dropped.error};
  }
  // The check isatty() makes: ENOTTY for anything that is not a terminal.
  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) return {nullptr, errno};
  // The error counters' baseline: TakeErrors reports what came after.
  serial_icounter_struct counters{};
  if (const LineCall counted = ModemIoctl(fd.get(), TIOCGICOUNT, &counters); counted.error != 0) {
    return {nullptr, counted.error};
  }
  // Exclusive, twice over. flock() holds against everyone who asks,
  // root included (EWOULDBLOCK); it goes first so a refused open sets
  // nothing on a tty someone else holds. TIOCEXCL makes the kernel refuse
  // further opens by non-root users (EBUSY), whatever program they run.
  // It is the last step that can fail, so the line that clears it again
  // exists from then on.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {nullptr, errno};
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return {nullptr, errno};
  return {std::make_unique<TtyLine>(std::move(fd), ByteTime(tio), counters), 0};
}

}  // namespace kalimbor::comm::posix
