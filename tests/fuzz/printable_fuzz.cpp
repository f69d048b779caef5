// Fuzzes the cleaning of sysfs values (a USB device's own strings among
// them): whatever the bytes, the result is valid UTF-8 on one line, holds
// no control character, is never longer than what was read, and cleaning
// it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comm/posix/printable.h"

namespace {

// Valid UTF-8 with no C0, DEL or C1 control, else false.
bool CleanUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x20 || lead == 0x7F) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
    std::uint32_t code = lead & (0xFFU >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6U) | (next & 0x3FU);
    }
    const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says whether the value was cut at the size limit.
  const bool cut = (data[0] & 1U) != 0;
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string clean = kalimbor::comm::posix::PrintableValue(raw, cut);
  if (clean.size() > raw.size() || !CleanUtf8(clean)) std::abort();
  if (kalimbor::comm::posix::PrintableValue(clean, false) != clean) std::abort();
  return 0;
}
