// Fuzzes the reader and writer of the remembered port's INI file with what
// a file may hold: neither crashes, a write adds no more than the line and
// its section, and in a file without quotes or backslashes (nothing that
// joins lines) the name written is the name read back, from a file Qt's
// settings would not refuse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const kalimbor::config::IniLookup before = kalimbor::config::LookUpIni(file, "port", "last");
  if (before.found != kalimbor::config::IniLookup::Found::kString && !before.value.empty()) std::abort();
  constexpr std::string_view kName = "x, \"y\" ; @z \xC5\xA1\\";
  const std::string written = kalimbor::config::WithIniString(file, "port", "last", kName);
  // Each "]" mended, a line end, the section and the line.
  if (written.size() > 2 * size + 64) std::abort();
  if (file.find_first_of("\"\\") == std::string_view::npos) {
    const kalimbor::config::IniLookup after = kalimbor::config::LookUpIni(written, "port", "last");
    if (after.broken || after.found != kalimbor::config::IniLookup::Found::kString || after.value != kName) {
      std::abort();
    }
  }
  return 0;
}
