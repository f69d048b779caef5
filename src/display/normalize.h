// Unicode normalization form C, the same on every platform: the letters
// typed or pasted decomposed (a base letter, then its combining mark) are
// the one letter they look like. Each platform composes its own way
// (normalize_utf8proc.cpp with libutf8proc, normalize_win32.cpp with the
// system's NormalizeString); what they agree on is checked by
// tests/display. Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::display {

// `text` in form C. A surrogate that is not half of a pair, U+0000 and
// the noncharacters (U+FDD0..U+FDEF, U+FFFE, U+FFFF and their like in
// every plane) stay as they are, each a character that joins with nothing
// on either side (as Qt's normalization treats them).
std::u16string NormalizedC(std::u16string_view text);

// Form C of `text`, which holds no lone surrogate, U+0000 or noncharacter,
// the platform's way. Throws std::bad_alloc when memory runs out.
std::u16string PlatformNormalizedC(std::u16string_view text);

// Whether `code_point` is a nonspacing mark (general category Mn), by the
// platform's own tables as its normalizer reads them: a note shows such a
// mark on its own on a dotted circle, as it is written.
bool IsNonSpacingMark(char32_t code_point);

}  // namespace kalimbor::display
