// Values read from sysfs made safe to show and print: USB strings come
// from the device itself, so nothing in them is trusted. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::comm::posix {

// `raw` printable on one line: trailing white space dropped, every control
// character (C0, DEL, C1) and every byte of no valid UTF-8 sequence made
// '?'. With `cut`, `raw` was cut at a size limit, and a UTF-8 sequence the
// cut split is dropped. Never longer than `raw`.
std::string PrintableValue(std::string_view raw, bool cut);

}  // namespace kalimbor::comm::posix
