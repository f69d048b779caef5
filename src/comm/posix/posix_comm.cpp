// Open, lock and look-up of the POSIX backend, and the calls that only
// hand over to the files that do the work: the line settings and the
// modem-line calls (line_calls.cpp), the bounded write, the line watch.
//
// A handle is the file descriptor of the open tty. The descriptor itself is
// shared with a WriteFile or an event wait in progress, so closing a handle
// never pulls the descriptor out from under them: the number cannot be
// reused for another device until they have returned.
#include "comm/posix/posix_comm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "comm/posix/bounded_write.h"
#include "comm/posix/line_settings.h"
#include "comm/posix/line_watch.h"
#include "comm/posix/modem_ioctl.h"
#include "comm/posix/port_state.h"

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

std::string PosixComm::DefaultDeviceMap(std::string_view device_path) {
  constexpr std::string_view kDevicePrefix = R"(\\.\)";
  constexpr std::string_view kCom = "COM";
  constexpr int kHighestPort = 256;
  if (!device_path.starts_with(kDevicePrefix)) return {};
  const std::string_view name = device_path.substr(kDevicePrefix.size());
  // A path is opened as it is: open() follows a link to its device, and
  // CreateFileA refuses what is no terminal.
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

PosixComm::PosixComm() : device_map_(&PosixComm::DefaultDeviceMap) {}

PosixComm::~PosixComm() {
  // As CloseHandle: a pty keeps TIOCEXCL after its slave closes.
  for (const auto& entry : ports_) ::ioctl(entry.second.fd->get(), TIOCNXCL);
}

void PosixComm::SetDeviceMap(DeviceMap map) {
  const std::lock_guard lock(mu_);
  device_map_ = std::move(map);
}

Result<Handle> PosixComm::CreateFileA(std::string_view path) {
  DeviceMap map;
  {
    const std::lock_guard lock(mu_);
    map = device_map_;
  }
  const std::string device = map ? map(path) : std::string();
  if (device.empty()) return {kInvalidHandle, ENOENT};

  // A name may be any path: what it names is looked at before a driver sees
  // an open, since opening some devices acts at once (a watchdog arms).
  // O_PATH reaches the inode without its driver, and the open below goes
  // through this very descriptor, so nothing can be swapped in between.
  const base::UniqueFd where(::open(device.c_str(), O_PATH | O_CLOEXEC));
  if (!where.valid()) return {kInvalidHandle, errno};
  struct stat info {};
  if (::fstat(where.get(), &info) != 0) return {kInvalidHandle, errno};
  if (!S_ISCHR(info.st_mode) || !IsTtyDevice(info.st_rdev)) return {kInvalidHandle, ENOTTY};

  // Opened into locals; the port state takes them once nothing can fail.
  // O_NONBLOCK: open does not wait for carrier, and writes can time out.
  const std::string reopen = "/proc/self/fd/" + std::to_string(where.get());
  base::UniqueFd fd(::open(reopen.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {kInvalidHandle, errno};
  // Linux raises DTR and RTS on every open of a tty (unless its speed is B0).
  // Drop them right away so the pulse a device may react to stays as short
  // as the kernel allows; SetCommState sets the levels asked for.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (const LineCall dropped = ModemIoctl(fd.get(), TIOCMBIC, &lines); dropped.error != 0) {
    return {kInvalidHandle, dropped.error};
  }
  // The check isatty() makes: ENOTTY for anything that is not a terminal.
  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) return {kInvalidHandle, errno};
  // The error counters' baseline: ClearCommError reports what came after.
  serial_icounter_struct counters{};
  if (const LineCall counted = ModemIoctl(fd.get(), TIOCGICOUNT, &counters); counted.error != 0) {
    return {kInvalidHandle, counted.error};
  }
  // Exclusive, twice over. flock() holds against everyone who asks,
  // root included (EWOULDBLOCK); it goes first so a refused open sets
  // nothing on a tty someone else holds. TIOCEXCL makes the kernel refuse
  // further opens by non-root users (EBUSY), whatever program they run.
  // It is the last step that can fail but one, which clears it again.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {kInvalidHandle, errno};
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return {kInvalidHandle, errno};

  const Handle handle = fd.get();
  PortState port;
  port.fd = std::make_shared<const base::UniqueFd>(std::move(fd));
  port.byte_time = ByteTime(tio);
  port.counters = counters;
  const std::lock_guard lock(mu_);
  // A stale entry would mean our descriptor was closed behind our back and
  // its number reused; refuse rather than let two entries own one number.
  if (ports_.contains(handle)) {
    ::ioctl(port.fd->get(), TIOCNXCL);
    return {kInvalidHandle, EEXIST};
  }
  ports_.emplace(handle, std::move(port));
  return {handle, 0};
}

void PosixComm::CloseHandle(Handle handle) {
  std::shared_ptr<const base::UniqueFd> fd;
  {
    const std::lock_guard lock(mu_);
    auto node = ports_.extract(handle);
    if (node.empty()) return;
    fd = std::move(node.mapped().fd);
    node.mapped().watch->Close();
  }
  // The exclusive flag belongs to the tty, not to our descriptor: a pty (and
  // any tty kept alive by another holder) would still refuse non-root users
  // after we are gone. A hung-up device fails this with EIO; nothing to do.
  ::ioctl(fd->get(), TIOCNXCL);
  // The descriptor closes here, which releases the flock, unless a write or
  // a wait still holds it; then it closes when that returns.
}

Status PosixComm::SetupComm(Handle handle, std::uint32_t /*in_queue*/, std::uint32_t /*out_queue*/) {
  // Linux tty buffers have fixed sizes: the request is accepted as is.
  const std::lock_guard lock(mu_);
  return {Find(handle) == nullptr ? EBADF : 0};
}

Status PosixComm::SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) {
  const std::lock_guard lock(mu_);
  PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  port->timeouts = timeouts;
  return {};
}

Result<std::size_t> PosixComm::WriteFile(Handle handle, std::span<const std::byte> bytes) {
  const Clock::time_point start = Clock::now();
  std::shared_ptr<const base::UniqueFd> fd;
  CommTimeouts timeouts;
  std::chrono::nanoseconds byte_time{};
  {
    // Copied out: the wait below must not keep the other threads' status
    // calls out.
    const std::lock_guard lock(mu_);
    const PortState* port = Find(handle);
    if (port == nullptr) return {0, EBADF};
    fd = port->fd;
    timeouts = port->timeouts;
    byte_time = port->byte_time;
  }
  if (bytes.empty()) return {0, 0};
  return WriteAll(fd->get(), bytes, WriteDeadline(timeouts, bytes.size(), start), byte_time);
}

Status PosixComm::SetCommMask(Handle handle, std::uint32_t mask) {
  const std::lock_guard lock(mu_);
  const PortState* port = Find(handle);
  if (port == nullptr) return {EBADF};
  return port->watch->SetMask(port->fd->get(), mask);
}

Result<std::shared_ptr<WaitStop>> PosixComm::CreateWaitStop(Handle handle) {
  std::shared_ptr<LineWatch> watch;
  {
    const std::lock_guard lock(mu_);
    const PortState* port = Find(handle);
    if (port == nullptr) return {nullptr, EBADF};
    watch = port->watch;
  }
  return watch->CreateStop();
}

WaitResult PosixComm::WaitCommEvent(Handle handle, WaitStop& stop) {
  // The stop wins, also over a handle that has gone meanwhile.
  if (stop.IsSet()) return {WaitOutcome::kStopped, 0, 0};
  std::shared_ptr<const base::UniqueFd> fd;
  std::shared_ptr<LineWatch> watch;
  {
    const std::lock_guard lock(mu_);
    const PortState* port = Find(handle);
    if (port == nullptr) return {WaitOutcome::kFailed, 0, EBADF};
    fd = port->fd;
    watch = port->watch;
  }
  return watch->Wait(fd->get(), stop);
}

PosixComm::PortState* PosixComm::Find(Handle handle) {
  const auto found = ports_.find(handle);
  return found == ports_.end() ? nullptr : &found->second;
}

}  // namespace kalimbor::comm::posix
