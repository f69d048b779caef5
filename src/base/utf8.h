// The one UTF-8 check of the program, for bytes from outside: arguments,
// standard input, catalogues, sysfs values. Well-formed means as Unicode
// defines it: no overlong form, no surrogate, nothing past U+10FFFF. Pure
// functions: any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kalimbor::base {

// The length of the well-formed UTF-8 sequence at the start of `bytes` (1
// to 4), or 0 when `bytes` is empty or does not start with one.
std::size_t Utf8SequenceLength(std::string_view bytes);

// Whether all of `bytes` is well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

}  // namespace kalimbor::base
