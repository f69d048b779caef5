/*
 * Builds directory trees shaped like sysfs and /dev with plain file system calls. Small helpers
 * make directories, files, links and FIFOs and turn errors into exceptions; the public methods
 * combine them into paths below the two roots. AddUsbTty lays out the USB device and its
 * interface, then hands over to AddTty, which makes the tty's directory, its links and, last, its
 * class entry. The methods share just the root paths and the tree on disk, so a repeated call
 * replaces links and listed attributes but reuses device directories.
 */
#include "support/fake_ports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace kalimbor::testing {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

void MakeDirectories(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  // A directory that exists already is no error: create_directories then returns false with the
  // error code clear, so the code alone decides.
  if (error) throw std::system_error(error, "mkdir -p " + path);
}

void MakeParent(const std::string& path) { MakeDirectories(fs::path(path).parent_path().string()); }

// Replaces whatever is at `path`.
void Clear(const std::string& path) {
  // remove_all takes a link itself, not what it points to, and a missing path is no error.
  std::error_code error;
  fs::remove_all(path, error);
  if (error) throw std::system_error(error, "rm -r " + path);
}

void WriteFile(const std::string& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(errno, "create " + path);
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      // Saved first, since close() may overwrite errno.
      const int error = errno;
      ::close(fd);
      Fail(error, "write " + path);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) Fail(errno, "close " + path);
}

// The target is not checked, so a link may dangle. The old entry must go first, because symlink()
// fails on an existing path.
void MakeLink(const std::string& target, const std::string& path) {
  MakeParent(path);
  Clear(path);
  if (::symlink(target.c_str(), path.c_str()) != 0) Fail(errno, "ln -s " + target + " " + path);
}

void WriteAttributes(const std::string& dir, const FakeAttributes& attributes) {
  for (const FakeAttribute& attribute : attributes) {
    const std::string path = dir + "/" + attribute.name;
    // Cleared first so that an attribute can change its kind: open() for writing fails on a
    // directory and would block on a FIFO without a reader, and mkfifo() fails on an existing
    // path. If a name is listed twice, the last one stays.
    Clear(path);
    switch (attribute.kind) {
      case FakeAttribute::Kind::kFile:
        WriteFile(path, attribute.contents);
        break;
      case FakeAttribute::Kind::kDirectory:
        MakeDirectories(path);
        break;
      case FakeAttribute::Kind::kFifo:
        if (::mkfifo(path.c_str(), 0644) != 0) Fail(errno, "mkfifo " + path);
        break;
    }
  }
}

FakeAttributes UsbAttributes(const FakeUsbDevice& usb) {
  FakeAttributes attributes;
  // The first pair spells out the type of the list; the bare braces after it could not be deduced
  // alone.
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"idVendor", usb.vendor_id},
                                    {"idProduct", usb.product_id},
                                    {"manufacturer", usb.manufacturer},
                                    {"product", usb.product},
                                    {"serial", usb.serial}}) {
    if (!value.empty()) attributes.push_back({name, value + "\n"});
  }
  return attributes;
}

std::string MakeTemporaryTree() {
  std::error_code error;
  const fs::path tmp = fs::temp_directory_path(error);
  // mkdtemp() rewrites the X's in place, so the pattern must be a writable string and ends up as
  // the directory's name.
  std::string pattern = (error ? fs::path("/tmp") : tmp).string() + "/kalimbor-ports-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fail(errno, "mkdtemp " + pattern);
  return pattern;
}

}  // namespace

// sys_ and dev_ are derived from owned_, which works because owned_ is declared before them.
FakePorts::FakePorts() : owned_(MakeTemporaryTree()), sys_(owned_ + "/sys"), dev_(owned_ + "/dev") {
  MakeDirectories(sys_ + "/class/tty");
  MakeDirectories(dev_);
}

// owned_ stays empty, which tells the destructor to remove nothing. Give absolute roots: link
// targets are built from sys_, and a relative target would be resolved from the link's own
// directory.
FakePorts::FakePorts(std::string sys_root, std::string dev_root)
    : sys_(std::move(sys_root)), dev_(std::move(dev_root)) {
  MakeDirectories(sys_ + "/class/tty");
  MakeDirectories(dev_);
}

FakePorts::~FakePorts() {
  if (owned_.empty()) return;
  std::error_code ignored;
  fs::remove_all(owned_, ignored);
}

std::string FakePorts::AddDevice(std::string_view path, const FakeAttributes& attributes) {
  std::string dir = sys_ + "/devices/" + std::string(path);
  MakeDirectories(dir);
  WriteAttributes(dir, attributes);
  return dir;
}

void FakePorts::AddTty(const FakeTty& tty) {
  std::string tty_dir;
  if (tty.device.empty()) {
    tty_dir = AddDevice("virtual/tty/" + tty.name);
  } else {
    const std::string device = AddDevice(tty.device);
    if (!tty.subsystem.empty()) {
      MakeDirectories(sys_ + "/bus/" + tty.subsystem);
      MakeLink(sys_ + "/bus/" + tty.subsystem, device + "/subsystem");
    }
    tty_dir = device + "/tty/" + tty.name;
    MakeDirectories(tty_dir);
    MakeLink(device, tty_dir + "/device");
  }
  WriteAttributes(tty_dir, tty.attributes);
  const std::string entry = sys_ + "/class/tty/" + tty.name;
  if (tty.entry_is_directory) {
    Clear(entry);
    std::error_code error;
    // The directory moves with its attributes and `device` link, so tty_dir is gone afterwards.
    // The old entry had to be cleared, as a directory cannot be renamed onto a link or a filled
    // directory.
    fs::rename(tty_dir, entry, error);
    if (error) throw std::system_error(error, "mv " + tty_dir + " " + entry);
  } else {
    MakeLink(tty_dir, entry);
  }
}

std::string FakePorts::AddUsbTty(std::string_view name, std::string_view port, const FakeUsbDevice& usb,
                                 int interface) {
  const std::string device_path = "pci0000:00/0000:00:14.0/usb1/" + std::string(port);
  std::string device = AddDevice(device_path, UsbAttributes(usb));
  // Port "1-2" with interface 0 gives "1-2:1.0".
  const std::string interface_name = std::string(port) + ":1." + std::to_string(interface);
  const std::string interface_path = device_path + "/" + interface_name;
  // Appended, not chained with +: GCC 12 at -O3 warns falsely (-Wrestrict)
  // about a literal in front of a temporary string.
  std::string number = "0";
  // Interface 1 gives "01\n"; the fixed zero makes two digits for interfaces 0 to 9.
  number += std::to_string(interface);
  number += '\n';
  AddDevice(interface_path, {{"bInterfaceNumber", number}});
  MakeDirectories(sys_ + "/bus/usb");
  MakeLink(sys_ + "/bus/usb", device + "/subsystem");
  MakeLink(sys_ + "/bus/usb", device + "/" + interface_name + "/subsystem");
  const std::string tty_name(name);
  if (tty_name.starts_with("ttyACM")) {
    AddTty({.name = tty_name, .device = interface_path, .subsystem = "usb"});
  } else {
    // For "ttyUSB0" the device is 1-2:1.0/ttyUSB0 and the tty's own directory
    // 1-2:1.0/ttyUSB0/tty/ttyUSB0.
    AddTty({.name = tty_name, .device = interface_path + "/" + tty_name, .subsystem = "usb-serial"});
  }
  return device;
}

// If the entry was made as a directory, the tty's attributes go with it.
void FakePorts::RemoveTty(std::string_view name) { Clear(sys_ + "/class/tty/" + std::string(name)); }

std::string FakePorts::AddNode(std::string_view name, dev_t rdev) {
  std::string path = dev_ + "/" + std::string(name);
  // mknod() fails on an existing path. Unlike for links, the parent folder is not made here.
  Clear(path);
  if (::mknod(path.c_str(), S_IFCHR | 0660, rdev) != 0) Fail(errno, "mknod " + path);
  return path;
}

std::string FakePorts::LinkNode(std::string_view name, std::string_view target) {
  std::string path = dev_ + "/" + std::string(name);
  MakeLink(std::string(target), path);
  return path;
}

std::string FakePorts::AddSerialLink(std::string_view folder, std::string_view name, std::string_view target) {
  std::string path = dev_ + "/serial/" + std::string(folder) + "/" + std::string(name);
  // A relative target counts from the link's folder: "../../ttyUSB0" in <dev>/serial/by-id leads
  // to <dev>/ttyUSB0.
  MakeLink(std::string(target), path);
  return path;
}

void FakePorts::RemoveFromDev(std::string_view path) { Clear(dev_ + "/" + std::string(path)); }

}  // namespace kalimbor::testing
