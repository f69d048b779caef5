// The cost of one search for the machine's serial ports: on this machine's
// own /sys and /dev, and on a made-up tree as large as a crowded PC's (32
// ghost UARTs, 64 virtual consoles, 2 real UARTs and 8 USB adapters with
// their stable names). Prints figures; judges nothing.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "comm/posix/port_finder.h"

namespace {

namespace fs = std::filesystem;
using kalimbor::comm::posix::FinderRoots;
using kalimbor::comm::posix::FindPorts;

void Write(const fs::path& file, const std::string& value) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << value << '\n';
}

// A tty class entry linked to its directory below devices/, with a device
// link when `device` is given, and its node in dev/ (a link to /dev/null,
// a character device).
void AddTty(const fs::path& root, const std::string& name, const std::string& device, const std::string& subsystem,
            const std::string& type) {
  const fs::path sys = root / "sys";
  const fs::path own = device.empty() ? sys / "devices/virtual/tty" / name : sys / "devices" / device / "tty" / name;
  fs::create_directories(own);
  if (!type.empty()) Write(own / "type", type);
  if (!device.empty()) {
    fs::create_directories(sys / "bus" / subsystem);
    const fs::path link = sys / "devices" / device / "subsystem";
    if (!fs::is_symlink(link)) fs::create_symlink(sys / "bus" / subsystem, link);
    fs::create_symlink(sys / "devices" / device, own / "device");
  }
  fs::create_symlink(own, sys / "class/tty" / name);
  fs::create_symlink("/dev/null", root / "dev" / name);
}

fs::path MakeCrowdedTree() {
  std::string pattern = (fs::temp_directory_path() / "kalimbor-ports-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("no temporary directory");
  fs::path root = made;
  fs::create_directories(root / "sys/class/tty");
  fs::create_directories(root / "dev/serial/by-id");
  for (int i = 0; i < 32; ++i) {
    AddTty(root, "ttyS" + std::to_string(i), "platform/serial8250", "platform", i < 2 ? "4" : "0");
  }
  for (int i = 0; i < 64; ++i) AddTty(root, "tty" + std::to_string(i), "", "", "");
  for (int i = 0; i < 8; ++i) {
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(i + 1);
    Write(root / "sys/devices" / usb / "idVendor", "0403");
    Write(root / "sys/devices" / usb / "idProduct", "6001");
    Write(root / "sys/devices" / usb / "manufacturer", "FTDI");
    Write(root / "sys/devices" / usb / "product", "FT232R USB UART");
    Write(root / "sys/devices" / usb / "serial", "A5XK3RJ" + std::to_string(i));
    const std::string name = "ttyUSB" + std::to_string(i);
    std::string device = usb;
    device += "/1-" + std::to_string(i + 1);
    device += ":1.0/" + name;
    AddTty(root, name, device, "usb-serial", "");
    std::string by_id = "usb-FTDI_FT232R_USB_UART_A5XK3RJ";
    by_id += std::to_string(i);
    by_id += "-if00-port0";
    fs::create_symlink("../../" + name, root / "dev/serial/by-id" / by_id);
  }
  return root;
}

void BM_FindPortsOnThisMachine(benchmark::State& state) {
  std::size_t found = 0;
  while (state.KeepRunning()) found = FindPorts().size();
  state.counters["ports"] = static_cast<double>(found);
}
BENCHMARK(BM_FindPortsOnThisMachine)->Unit(benchmark::kMicrosecond);

void BM_FindPortsOnACrowdedMachine(benchmark::State& state) {
  const fs::path root = MakeCrowdedTree();
  const FinderRoots roots{.sys = (root / "sys").string(), .dev = (root / "dev").string()};
  std::size_t found = 0;
  while (state.KeepRunning()) found = FindPorts(roots).size();
  state.counters["ports"] = static_cast<double>(found);
  fs::remove_all(root);
}
BENCHMARK(BM_FindPortsOnACrowdedMachine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
