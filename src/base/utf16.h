// Text between UTF-8, the program's own form, and UTF-16, the form of the
// edit boxes (Qt's and Win32's alike). The one place the program converts
// between them. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalimbor::base {

// The code point a valid UTF-8 sequence at the start of `bytes` stands
// for, and its length in bytes; a length of 0 when there is none there.
struct Utf8CodePoint {
  char32_t code_point = 0;
  std::size_t length = 0;
};
Utf8CodePoint DecodeUtf8(std::string_view bytes);

// `utf8` in UTF-16: each byte that is no part of a valid sequence becomes
// one U+FFFD.
std::u16string Utf16FromUtf8(std::string_view utf8);

// `utf16` in UTF-8: each surrogate that is not half of a pair becomes
// U+FFFD.
std::string Utf8FromUtf16(std::u16string_view utf16);

// Appends `code_point` (at most U+10FFFF, no surrogate) to `utf8`.
void AppendUtf8(std::string& utf8, char32_t code_point);
// Appends `code_point` (at most U+10FFFF, no surrogate) to `utf16`.
void AppendUtf16(std::u16string& utf16, char32_t code_point);

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

}  // namespace kalimbor::base
