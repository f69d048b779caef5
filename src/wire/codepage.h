// The 8-bit code page of the typed text: windows-1250 (Central European).
// Linux has no ANSI code page, so the program fixes this one. Pure
// functions: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalimbor::wire {

// The byte that stands for `code_point` in windows-1250, or nullopt when the
// code page cannot hold it. U+0000 maps to 0x00.
std::optional<std::uint8_t> Cp1250FromUnicode(char32_t code_point);

// The character of `byte`, or nullopt for the five bytes windows-1250 leaves
// undefined (0x81, 0x83, 0x88, 0x90, 0x98).
std::optional<char32_t> Cp1250ToUnicode(std::uint8_t byte);

// What an 8-bit edit box holds of `utf16`: every character windows-1250 can
// hold stays, every other one becomes "?", and U+0000 is dropped. A valid
// surrogate pair is one character (so one "?"), an unpaired surrogate is one
// character too. Each resulting character is one UTF-16 unit.
std::u16string Cp1250Representable(std::u16string_view utf16);

// The windows-1250 bytes of `utf16`, one per character, with "?" for
// characters the code page cannot hold and U+0000 dropped; so the result of
// Cp1250Representable encodes to the same bytes, one per character.
std::string EncodeCp1250(std::u16string_view utf16);

}  // namespace kalimbor::wire
