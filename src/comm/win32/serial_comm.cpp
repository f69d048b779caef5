// Open of the Win32 backend; the open line's calls are in serial_line.cpp.
#include "comm/win32/serial_comm.h"

#include <windows.h>

#include <charconv>

#include "base/native_handle.h"
#include "comm/win32/dcb.h"
#include "comm/win32/errors.h"
#include "comm/win32/serial_line.h"

namespace kalimbor::comm::win32 {

namespace {

// EscapeCommFunction, where ERROR_INVALID_PARAMETER means the driver
// drives that line itself by a handshake a program before us left set
// (Configure sets the handshake asked for).
ErrorCode Drop(HANDLE port, DWORD function) {
  if (::EscapeCommFunction(port, function)) return 0;
  const ErrorCode error = LastError();
  return error == ERROR_INVALID_PARAMETER ? 0 : error;
}

}  // namespace

std::wstring SerialComm::DevicePathOf(std::string_view name) {
  constexpr int kHighestPort = 256;
  if (name.size() < 4 || name.size() > 6) return {};
  const std::string_view letters = name.substr(0, 3);
  const auto is = [](char got, char upper) { return got == upper || got == upper - 'A' + 'a'; };
  if (!is(letters[0], 'C') || !is(letters[1], 'O') || !is(letters[2], 'M')) return {};
  const std::string_view digits = name.substr(3);
  if (digits.front() == '0') return {};
  int number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc{} || stop != end || number < 1 || number > kHighestPort) return {};
  // COM10 and above exist only under \\.\, and the lower ones there too.
  return L"\\\\.\\COM" + std::to_wstring(number);
}

Result<std::unique_ptr<Line>> SerialComm::Open(std::string_view name) {
  const std::wstring path = DevicePathOf(name);
  if (path.empty()) return {nullptr, kNoSuchPort};
  // No sharing: Windows refuses a second open of the port while we hold it
  // (Wine does not). Overlapped, so that the event wait and a write can
  // run at the same time.
  base::UniqueHandle port(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
  if (!port.valid()) return {nullptr, LastError()};
  // The check that it is a serial port at all: a driver may have taken a
  // COM name for anything.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port.get(), &dcb)) return {nullptr, LastError()};
  // Windows' own driver raises DTR at the open (its settings' default),
  // Linux under Wine both lines. Drop them right away so the pulse a device
  // may react to stays short; Configure sets the levels asked for.
  if (const ErrorCode error = Drop(port.get(), CLRDTR); error != 0) return {nullptr, error};
  if (const ErrorCode error = Drop(port.get(), CLRRTS); error != 0) return {nullptr, error};
  // Reads return at once with what is there; writes get no time-out of the
  // driver's, Write ends them at its own deadline.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!::SetCommTimeouts(port.get(), &timeouts)) return {nullptr, LastError()};
  // The error flags' baseline: TakeErrors reports what came after.
  DWORD errors = 0;
  if (!::ClearCommError(port.get(), &errors, nullptr)) return {nullptr, LastError()};
  return {std::make_unique<SerialLine>(std::move(port), ByteTime(dcb)), 0};
}

PortFacts SerialComm::FactsOf(std::string_view /*name*/) const { return {.place = PortPlace::kOther}; }

std::string SerialComm::PresentDevice(std::string_view name) const {
  const std::wstring path = DevicePathOf(name);
  if (path.empty()) return {};
  // QueryDosDeviceW looks the name up without opening the device.
  const std::wstring device = path.substr(4);
  std::wstring target(MAX_PATH, L'\0');
  if (::QueryDosDeviceW(device.c_str(), target.data(), static_cast<DWORD>(target.size())) == 0) return {};
  return {device.begin(), device.end()};
}

}  // namespace kalimbor::comm::win32
