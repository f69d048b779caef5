// The port finder. Everything it reads may come from a made-up or broken
// tree: each directory listing is capped, each attribute is read only from
// a regular file, never more than kMaxAttribute bytes, and link chains end
// with the system's ELOOP.
#include "comm/posix/port_finder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/regular_file.h"
#include "comm/posix/printable.h"

namespace kalimbor::comm::posix {

namespace {

constexpr std::size_t kMaxEntries = 4096;  // per directory listed
constexpr std::size_t kMaxAttribute = 256;
// From a tty's device up to the USB device: usb-serial port, interface,
// device; a few more for hubs that add a level.
constexpr int kMaxUsbLevels = 5;

// `dir`/`name`.
std::string Join(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir).append("/").append(name);
  return path;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in `path` but . and .., at most kMaxEntries of them, sorted.
std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return names;
  while (names.size() < kMaxEntries) {
    // Safe on a stream no other thread reads (glibc, and POSIX since 2024).
    const dirent* entry = ::readdir(dir.get());  // NOLINT(concurrency-mt-unsafe)
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<struct stat> StatOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool IsDirectory(const std::string& path) {
  const auto info = StatOf(path);
  return info && S_ISDIR(info->st_mode);
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  std::array<char, PATH_MAX> resolved{};
  if (::realpath(path.c_str(), resolved.data()) == nullptr) return std::nullopt;
  return std::string(resolved.data());
}

// A sysfs attribute: nullopt when it is missing, no regular file or cannot
// be read. A device or a FIFO put in its place is never opened; a longer
// value is cut.
std::optional<std::string> ReadAttribute(const std::string& path) {
  const base::FileRead read = base::ReadRegularFile(path, {.max_bytes = kMaxAttribute, .cut_larger = true});
  if (read.status != base::FileRead::Status::kRead) return std::nullopt;
  return PrintableValue(read.bytes, read.cut);
}

std::string AttributeOrEmpty(const std::string& path) { return ReadAttribute(path).value_or(std::string()); }

// The serial core's UART type; 0 is PORT_UNKNOWN.
bool HasRealUartType(const std::string& entry) {
  const std::optional<std::string> type = ReadAttribute(entry + "/type");
  if (!type || type->empty()) return false;
  int value = 0;
  const char* end = type->data() + type->size();
  const auto [stop, error] = std::from_chars(type->data(), end, value);
  return error == std::errc{} && stop == end && value > 0;
}

// The last part of the target of the link `path`, or empty.
std::string LinkBasename(const std::string& path) {
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  std::string_view text(target.data(), static_cast<std::size_t>(length));
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

bool StartsWithAny(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

bool IsRfcomm(std::string_view name) { return name.starts_with("rfcomm"); }

// The 8250 driver's names; the UART type decides whether one is real.
bool Is8250Name(std::string_view name) {
  return name.size() > 4 && name.starts_with("ttyS") && name[4] >= '0' && name[4] <= '9';
}

PortKind KindOf(std::string_view name, std::string_view subsystem) {
  if (subsystem == "usb" || subsystem == "usb-serial" || StartsWithAny(name, {"ttyUSB", "ttyACM", "ttyXRUSB"})) {
    return PortKind::kUsb;
  }
  if (IsRfcomm(name)) return PortKind::kBluetooth;
  if (StartsWithAny(name, {"ttyS", "ttyAMA", "ttyTHS", "ttyMSM", "ttymxc", "ttyO"})) return PortKind::kBuiltIn;
  for (const std::string_view bus : {"platform", "pnp", "serial-base", "amba", "pci", "acpi"}) {
    if (subsystem == bus) return PortKind::kBuiltIn;
  }
  return PortKind::kOther;
}

bool IsHexId(std::string_view text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Fills in the USB facts from the first directory at or above `device`
// that has an idVendor, staying inside `sys`.
void ReadUsbFacts(const std::string& device, const std::string& sys, PortInfo& port) {
  if (!device.starts_with(sys) || device.size() <= sys.size() || device[sys.size()] != '/') return;
  std::string dir = device;
  for (int level = 0; level <= kMaxUsbLevels; ++level) {
    if (const auto info = StatOf(dir + "/idVendor"); info && S_ISREG(info->st_mode)) {
      port.manufacturer = AttributeOrEmpty(dir + "/manufacturer");
      port.product = AttributeOrEmpty(dir + "/product");
      port.serial_number = AttributeOrEmpty(dir + "/serial");
      if (std::string id = AttributeOrEmpty(dir + "/idVendor"); IsHexId(id)) port.vendor_id = std::move(id);
      if (std::string id = AttributeOrEmpty(dir + "/idProduct"); IsHexId(id)) port.product_id = std::move(id);
      // A tty whose device sits on a USB device is a USB port, whatever
      // its driver's bus is called.
      if (port.kind == PortKind::kOther) port.kind = PortKind::kUsb;
      return;
    }
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash <= sys.size()) return;
    dir.resize(slash);
  }
}

// Which file a path leads to, links followed.
using FileId = std::pair<dev_t, ino_t>;

// The first name in <dev>/serial/<folder> that leads to each character
// device. A name that cannot be printed as it is could not be opened by
// its printed form either, so it is left out.
std::map<FileId, std::string> StableNames(const std::string& dev, const std::string& folder) {
  std::map<FileId, std::string> names;
  const std::string dir = Join(Join(dev, "serial"), folder);
  for (const std::string& name : ListDirectory(dir)) {
    if (PrintableValue(name, false) != name) continue;
    const std::string path = Join(dir, name);
    const auto info = StatOf(path);
    if (!info || !S_ISCHR(info->st_mode)) continue;
    names.try_emplace(FileId(info->st_dev, info->st_ino), path);
  }
  return names;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Runs of digits compare as numbers: ttyS2 before ttyS10.
bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t a_end = i;
      std::size_t b_end = j;
      while (a_end < a.size() && IsDigit(a[a_end])) ++a_end;
      while (b_end < b.size() && IsDigit(b[b_end])) ++b_end;
      std::string_view a_run = a.substr(i, a_end - i);
      std::string_view b_run = b.substr(j, b_end - j);
      while (a_run.size() > 1 && a_run.front() == '0') a_run.remove_prefix(1);
      while (b_run.size() > 1 && b_run.front() == '0') b_run.remove_prefix(1);
      if (a_run.size() != b_run.size()) return a_run.size() < b_run.size();
      if (a_run != b_run) return a_run < b_run;
      i = a_end;
      j = b_end;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  return a < b;  // equal but for leading zeros: any fixed order
}

}  // namespace

std::vector<PortInfo> FindPorts(const FinderRoots& roots) {
  std::vector<PortInfo> ports;
  const std::optional<std::string> sys = CanonicalPath(roots.sys);
  if (!sys) return ports;
  const std::map<FileId, std::string> by_id = StableNames(roots.dev, "by-id");
  const std::map<FileId, std::string> by_path = StableNames(roots.dev, "by-path");

  const std::string class_dir = Join(roots.sys, "class/tty");
  for (const std::string& name : ListDirectory(class_dir)) {
    if (PrintableValue(name, false) != name) continue;
    const std::string entry = Join(class_dir, name);
    const std::string device_link = entry + "/device";
    const bool has_device = IsDirectory(device_link);
    // Consoles, pseudo-terminals and the like have no device behind them.
    // RFCOMM links have none either, being made by the Bluetooth stack,
    // yet they are serial ports.
    if (!has_device && !IsRfcomm(name)) continue;
    // The 8250 driver registers a ttyS for every UART it might have, with
    // its node; the ones no chip answered for have the type PORT_UNKNOWN.
    if (Is8250Name(name) && !HasRealUartType(entry)) continue;
    // The node comes after the sysfs entry (devtmpfs, then udev), and only
    // an existing node can be opened; a port without one is not there yet.
    PortInfo port;
    port.path = Join(roots.dev, name);
    const auto node = StatOf(port.path);
    if (!node || !S_ISCHR(node->st_mode)) continue;

    port.kind = KindOf(name, has_device ? LinkBasename(device_link + "/subsystem") : std::string());
    if (has_device) {
      if (const std::optional<std::string> device = CanonicalPath(device_link)) ReadUsbFacts(*device, *sys, port);
    }
    const FileId id(node->st_dev, node->st_ino);
    if (const auto found = by_id.find(id); found != by_id.end()) port.by_id = found->second;
    if (const auto found = by_path.find(id); found != by_path.end()) port.by_path = found->second;
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.path, b.path); });
  return ports;
}

}  // namespace kalimbor::comm::posix
