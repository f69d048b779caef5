// The command line on Windows: a port's name is its own ("COM3", or a
// path such as \\.\COM10), looked up nowhere; MQTT and a socket's group
// are not there.
#include <windows.h>
// After windows.h:
#include <io.h>

#include <algorithm>
#include <string>

#include "base/utf16.h"
#include "cli/command_line_platform.h"

namespace kalimbor::cli::platform {

bool HasDirectory(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

std::span<const std::string_view> ShortNameFolders() { return {}; }

std::string AbsentShortName(const std::string& given) { return given; }

// Never asked: there are no folders to look in.
bool SomethingThere(const std::string& /*path*/) { return false; }

std::string Unavailable(std::string_view name) {
  // Debian has no libmosquitto for MinGW, so no client is built.
  if (name == "mqtt" || name == "topic" || name == "status-topic" || name.starts_with("mqtt-")) {
    return "--" + std::string(name) + ": MQTT is not available on Windows";
  }
  if (name == "socket-group") {
    return "--socket-group: no group is admitted on Windows: the holder's pipe is open to its own user alone";
  }
  return {};
}

std::string_view PortExample() { return "COM3"; }

bool WriteUtf8(std::FILE* stream, std::string_view utf8) {
  // What went before through the stream goes first.
  if (std::fflush(stream) != 0) return false;
  const int descriptor = ::_fileno(stream);
  const auto handle = descriptor >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)) : INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    // A file or a pipe: the bytes, UTF-8 as on Linux.
    const bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    return std::fflush(stream) == 0 && written;
  }
  const std::u16string text = base::Utf16FromUtf8(utf8);
  std::u16string_view rest = text;
  while (!rest.empty()) {
    // A console takes a bounded amount at once.
    constexpr std::size_t kChunk = 4096;
    DWORD wrote = 0;
    const auto ask = static_cast<DWORD>(std::min(rest.size(), kChunk));
    if (!::WriteConsoleW(handle, rest.data(), ask, &wrote, nullptr) || wrote == 0) return false;
    rest.remove_prefix(wrote);
  }
  return true;
}

}  // namespace kalimbor::cli::platform
