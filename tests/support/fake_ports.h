// Made-up sysfs and /dev trees for the tests of finding and watching ports.
// The builder writes what the kernel and udev would: tty class entries
// linked to their device directories, USB devices with their attributes,
// device nodes, and udev's stable names under <dev>/serial. It builds in a
// temporary directory of its own, to point comm::posix::FindPorts at, or
// in the real /sys and /dev of a private mount namespace
// (support/private_mounts.h), for code that looks at the real ones.
//
// A hot-plugged USB adapter that the program can open, in a private mount
// namespace:
//
//   FakePorts ports("/sys", "/dev");
//   Pty pty;
//   ports.AddUsbTty("ttyUSB0", "1-2", {.vendor_id = "0403", .product_id = "6001",
//                                      .manufacturer = "FTDI", .product = "FT232R USB UART"});
//   ports.LinkNode("ttyUSB0", pty.slave_path());   // the node last, as udev
//   ports.AddSerialLink("by-id", "usb-FTDI_FT232R_USB_UART-if00-port0", "../../ttyUSB0");
//   ...
//   ports.RemoveFromDev("ttyUSB0");                // pulled out
//   ports.RemoveTty("ttyUSB0");
//
// Every failure throws std::system_error naming the path. Used from the
// test's thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::testing {

// A file in a sysfs directory: its contents as written (the kernel ends
// each value with a newline), or a directory or a FIFO where a file belongs.
struct FakeAttribute {
  enum class Kind { kFile, kDirectory, kFifo };
  std::string name;
  std::string contents;  // kFile only
  Kind kind = Kind::kFile;
};
using FakeAttributes = std::vector<FakeAttribute>;

// A tty as the tty class shows it.
struct FakeTty {
  std::string name;  // "ttyUSB0": the entry <sys>/class/tty/<name>
  // The device behind it, as a path below <sys>/devices (made if missing):
  // the tty's own directory is <device>/tty/<name>, and its `device` link
  // points there. Empty: a virtual tty without one, in devices/virtual/tty.
  std::string device;
  // The bus named by the device's `subsystem` link (<sys>/bus/<subsystem>);
  // empty: no link. Ignored without a device.
  std::string subsystem;
  FakeAttributes attributes;  // in the tty's own directory, e.g. {"type", "4\n"}
  // The class entry is the tty's directory itself, not the usual link to it.
  bool entry_is_directory = false;
};

// What a USB device reports. Each value is written with the kernel's
// newline; an empty one is left out.
struct FakeUsbDevice {
  std::string vendor_id;  // "0403"
  std::string product_id;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

class FakePorts {
 public:
  // A fresh temporary tree (sys() and dev() below it), removed with the
  // builder.
  FakePorts();
  // Builds in existing roots, e.g. "/sys" and "/dev" of a private mount
  // namespace, and leaves what it made there.
  FakePorts(std::string sys_root, std::string dev_root);
  ~FakePorts();
  FakePorts(const FakePorts&) = delete;
  FakePorts& operator=(const FakePorts&) = delete;

  [[nodiscard]] const std::string& sys() const { return sys_; }
  [[nodiscard]] const std::string& dev() const { return dev_; }

  // The directory <sys>/devices/<path> with `attributes`, parents made as
  // needed; returns its full path. Existing attributes are written again.
  std::string AddDevice(std::string_view path, const FakeAttributes& attributes = {});

  // The tty's directory with its attributes, the device with its
  // `subsystem` link and the tty's `device` link to it, and the class entry.
  void AddTty(const FakeTty& tty);

  // A USB adapter as its driver shows it: the USB device
  // pci0000:00/0000:00:14.0/usb1/<port> with the facts of `usb`, its
  // interface <port>:1.<interface> (subsystem usb), and the tty `name`:
  // for a ttyACM* the interface is its device; for any other name (a
  // usb-serial driver's) the device is <interface>/<name>, subsystem
  // usb-serial. Adapters with several ports share <port> and differ in
  // `interface`. Returns the USB device's directory.
  std::string AddUsbTty(std::string_view name, std::string_view port, const FakeUsbDevice& usb, int interface = 0);

  // Takes the tty's class entry away, as the kernel does when the device
  // goes; its directories stay.
  void RemoveTty(std::string_view name);

  // The node <dev>/<name>: a character device numbered `rdev` (needs root;
  // take a pseudo-terminal slave's st_rdev for one that opens), or a link
  // to `target`, e.g. a pseudo-terminal's slave (no root needed). Returns
  // the node's path.
  std::string AddNode(std::string_view name, dev_t rdev);
  std::string LinkNode(std::string_view name, std::string_view target);

  // udev's stable name <dev>/serial/<folder>/<name> ("by-id" or "by-path")
  // as a link to `target`, written as given (udev writes "../../ttyUSB0").
  // Returns the link's path.
  std::string AddSerialLink(std::string_view folder, std::string_view name, std::string_view target);

  // Removes <dev>/<path>: a node, a link, or a folder with all it holds.
  void RemoveFromDev(std::string_view path);

 private:
  std::string owned_;  // the temporary tree, if the builder made one
  std::string sys_;
  std::string dev_;
};

}  // namespace kalimbor::testing
