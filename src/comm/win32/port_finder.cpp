#include "comm/win32/port_finder.h"

#include <windows.h>
// After windows.h:
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "base/native_handle.h"
#include "comm/win32/errors.h"
#include "comm/win32/serial_comm.h"

namespace kalimbor::comm::win32 {

namespace {

constexpr std::size_t kMaxValue = 256;  // bytes of UTF-8 kept of any value
// More than any machine has; a key that holds more is read this far.
constexpr DWORD kMaxEntries = 1024;
constexpr DWORD kMaxDevices = 1024;
// REG_NOTIFY_THREAD_AGNOSTIC (Windows 8): the watch outlives the thread
// that set it. Older headers lack it.
constexpr DWORD kThreadAgnostic = 0x10000000L;

// UTF-8 of `text`, cut at kMaxValue bytes on a character's edge, controls
// and the ends of lines dropped.
std::string Printable(std::wstring_view text) {
  std::wstring kept;
  for (const wchar_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
    kept += c;
  }
  while (!kept.empty() && kept.back() == L' ') kept.pop_back();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, kept.data(), static_cast<int>(kept.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, kept.data(), static_cast<int>(kept.size()), out.data(), size, nullptr, nullptr);
  if (out.size() > kMaxValue) {
    std::size_t cut = kMaxValue;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0U) == 0x80U) --cut;
    out.resize(cut);
  }
  return out;
}

// A REG_SZ's text, which need not end in a NUL.
std::wstring TextOf(const std::vector<wchar_t>& data, DWORD bytes) {
  std::wstring text(data.data(), std::min<std::size_t>(bytes / sizeof(wchar_t), data.size()));
  if (const std::size_t end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
  return text;
}

// The "COMn" name as the backend opens it, upper case; empty for a name
// that is no COM port's.
std::string ComName(std::string_view name) {
  const std::wstring path = SerialComm::DevicePathOf(name);
  if (path.empty()) return {};
  return {path.begin() + 4, path.end()};  // after the "\\.\" of the device path
}

int ComNumber(const std::string& name) { return std::stoi(name.substr(3)); }

bool StartsWithLetters(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(start[i])) return false;
  }
  return true;
}

std::vector<MappedPort> ReadDeviceMap() {
  std::vector<MappedPort> mapped;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return mapped;  // no serial port at all: the key is made with the first
  }
  std::array<wchar_t, 512> name{};
  std::vector<wchar_t> data(512);
  for (DWORD index = 0; index < kMaxEntries; ++index) {
    auto name_size = static_cast<DWORD>(name.size());
    auto data_size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS status = ::RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type,
                                           reinterpret_cast<BYTE*>(data.data()), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;  // too long for any port's name, or not text
    mapped.push_back({Printable(std::wstring_view(name.data(), name_size)), Printable(TextOf(data, data_size))});
  }
  ::RegCloseKey(key);
  return mapped;
}

std::wstring DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::vector<wchar_t> buffer(512);
  DWORD type = 0;
  DWORD size = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                           static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &size) ||
      type != REG_SZ) {
    return {};
  }
  return TextOf(buffer, size);
}

// What SetupAPI knows of the present ports, by their COM names.
std::map<std::string, DeviceFacts> ReadDevices() {
  std::map<std::string, DeviceFacts> devices;
  HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  for (DWORD index = 0; index < kMaxDevices; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!::SetupDiEnumDeviceInfo(set, index, &device)) break;
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) continue;
    std::vector<wchar_t> data(64);
    auto size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS status =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;  // a printer port (LPT1) has one too
    const std::string name = ComName(Printable(TextOf(data, size)));
    if (name.empty()) continue;
    devices[name] = {.friendly_name = Printable(DeviceProperty(set, device, SPDRP_FRIENDLYNAME)),
                     .manufacturer = Printable(DeviceProperty(set, device, SPDRP_MFG)),
                     .enumerator = Printable(DeviceProperty(set, device, SPDRP_ENUMERATOR_NAME))};
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return devices;
}

class DeviceMapWatch final : public PortWatch {
 public:
  DeviceMapWatch(HKEY key, base::UniqueHandle event, DWORD flags)
      : key_(key), event_(std::move(event)), flags_(flags) {}
  DeviceMapWatch(const DeviceMapWatch&) = delete;
  DeviceMapWatch& operator=(const DeviceMapWatch&) = delete;
  // Closing the key ends the notification.
  ~DeviceMapWatch() override { ::RegCloseKey(key_); }

  // A notification fires once: it is asked for again, after the event is
  // reset, so that a change after this call signals again. When it cannot
  // be asked for again the watch goes quiet: an event left set would wake
  // the loop at once, every time, for ever.
  void Consume() override {
    ::ResetEvent(event_.get());
    if (Arm(key_, event_.get(), flags_) != ERROR_SUCCESS) Arm(key_, event_.get(), 0);
  }
  [[nodiscard]] base::NativeHandle NativeHandle() const override { return event_.get(); }

  static LSTATUS Arm(HKEY key, HANDLE event, DWORD flags) {
    return ::RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET | flags, event,
                                     TRUE);
  }

 private:
  HKEY key_;
  base::UniqueHandle event_;
  DWORD flags_;
};

}  // namespace

PortInfo PortOf(const MappedPort& mapped, const DeviceFacts* device) {
  PortInfo port{.path = mapped.name, .kind = PortKind::kOther};
  const std::string_view bus = device != nullptr ? std::string_view(device->enumerator) : std::string_view();
  if (!bus.empty()) {
    if (StartsWithLetters(bus, "USB") || StartsWithLetters(bus, "FTDIBUS")) {
      port.kind = PortKind::kUsb;
    } else if (StartsWithLetters(bus, "BTH")) {
      port.kind = PortKind::kBluetooth;
    } else if (StartsWithLetters(bus, "ACPI") || StartsWithLetters(bus, "PNP") || StartsWithLetters(bus, "PCI")) {
      port.kind = PortKind::kBuiltIn;
    }
  } else {
    // Windows' own UART driver names its devices \Device\SerialN; USB
    // drivers theirs after themselves (USBSER, VCP, Silabser, ...).
    const std::string_view driver = mapped.device;
    if (StartsWithLetters(driver, "\\Device\\Serial")) {
      port.kind = PortKind::kBuiltIn;
    } else if (StartsWithLetters(driver, "\\Device\\USBSER") || StartsWithLetters(driver, "\\Device\\VCP") ||
               StartsWithLetters(driver, "\\Device\\Silabser") || StartsWithLetters(driver, "\\Device\\Prolific")) {
      port.kind = PortKind::kUsb;
    } else if (StartsWithLetters(driver, "\\Device\\Bth")) {
      port.kind = PortKind::kBluetooth;
    }
  }
  if (device != nullptr && port.kind == PortKind::kUsb) {
    // "USB Serial Port (COM3)": the port's own name is in the list already.
    std::string product = device->friendly_name;
    const std::string own = " (" + mapped.name + ")";
    if (product.size() > own.size() && product.ends_with(own)) product.resize(product.size() - own.size());
    port.product = product;
    port.manufacturer = device->manufacturer;
  }
  return port;
}

std::vector<PortInfo> FindPorts() {
  const std::map<std::string, DeviceFacts> devices = ReadDevices();
  std::map<int, PortInfo> ports;  // by number: COM2 before COM10
  for (MappedPort& mapped : ReadDeviceMap()) {
    mapped.name = ComName(mapped.name);
    if (mapped.name.empty()) continue;
    const auto device = devices.find(mapped.name);
    ports.emplace(ComNumber(mapped.name), PortOf(mapped, device == devices.end() ? nullptr : &device->second));
  }
  std::vector<PortInfo> found;
  found.reserve(ports.size());
  for (auto& [number, port] : ports) found.push_back(std::move(port));
  return found;
}

Result<std::unique_ptr<PortWatch>> CreatePortWatch() {
  HKEY key = nullptr;
  if (const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &key);
      status != ERROR_SUCCESS) {
    return {nullptr, static_cast<ErrorCode>(status)};
  }
  base::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) {
    const ErrorCode error = LastError();
    ::RegCloseKey(key);
    return {nullptr, error};
  }
  // Bound to no thread where the system can (Windows 8 on); else to this
  // one, which is the loop's and lives as long as the watch.
  DWORD flags = kThreadAgnostic;
  LSTATUS armed = DeviceMapWatch::Arm(key, event.get(), flags);
  if (armed == ERROR_INVALID_PARAMETER) {
    flags = 0;
    armed = DeviceMapWatch::Arm(key, event.get(), flags);
  }
  if (armed != ERROR_SUCCESS) {
    ::RegCloseKey(key);
    return {nullptr, static_cast<ErrorCode>(armed)};
  }
  return {std::make_unique<DeviceMapWatch>(key, std::move(event), flags), 0};
}

}  // namespace kalimbor::comm::win32
