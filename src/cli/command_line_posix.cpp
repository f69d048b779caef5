// The command line on Linux: a port named as the box shows it is looked
// for where udev and the kernel put ports, through lstat, which opens
// nothing; every option is there.
#include <sys/stat.h>

#include <array>

#include "cli/command_line_platform.h"

namespace kalimbor::cli::platform {

namespace {

constexpr std::array<std::string_view, 3> kFolders = {"/dev/serial/by-id/", "/dev/serial/by-path/", "/dev/"};

}  // namespace

bool HasDirectory(std::string_view name) { return name.find('/') != std::string_view::npos; }

std::span<const std::string_view> ShortNameFolders() { return kFolders; }

std::string AbsentShortName(const std::string& given) {
  // The adapter out, named as the box names it.
  if (given.starts_with("tty") || given.starts_with("rfcomm")) return "/dev/" + given;
  if (given.starts_with("usb-")) return "/dev/serial/by-id/" + given;
  return given;
}

bool SomethingThere(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string Unavailable(std::string_view /*name*/) { return {}; }

std::string_view PortExample() { return "/dev/ttyUSB0"; }

bool WriteUtf8(std::FILE* stream, std::string_view utf8) {
  const bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  return std::fflush(stream) == 0 && written;
}

}  // namespace kalimbor::cli::platform
