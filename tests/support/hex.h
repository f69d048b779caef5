// Bytes as lowercase hex, so that a failure shows what came: "00 ff 41".
// Any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kalimbor::testing {

inline std::string HexOf(std::span<const std::byte> bytes, std::string_view gap = " ") {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  for (const std::byte byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (!out.empty()) out += gap;
    out += kDigits[value >> 4U];
    out += kDigits[value & 0xFU];
  }
  return out;
}

inline std::string HexOf(std::string_view bytes, std::string_view gap = " ") {
  return HexOf(std::as_bytes(std::span(bytes)), gap);
}

}  // namespace kalimbor::testing
