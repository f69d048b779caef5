// The display frame: 0x00, the text's bytes, 0xFF. No length, no checksum,
// no escaping: a 0xFF inside the text is sent as it is. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::wire {

inline constexpr char kFrameStart = '\x00';
inline constexpr char kFrameEnd = '\xFF';

// The frame for `text` (any bytes, zeros included): text.size() + 2 bytes.
std::string BuildFrame(std::string_view text);

}  // namespace kalimbor::wire
