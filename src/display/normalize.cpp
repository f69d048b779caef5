#include "display/normalize.h"

#include <algorithm>

#include "base/utf16.h"

namespace kalimbor::display {

namespace {

// No character below U+0300 decomposes, joins the one before it, or is
// reordered (each is a starter that form C keeps as it is): a text splits
// before each into pieces that normalize apart. A piece of one such
// character alone is form C already; the rest go to the platform, but for
// the characters that stand alone (below), which not every normalizer
// takes and which join nothing either.
constexpr char16_t kFirstMark = 0x300;

constexpr bool IsNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFEU) == 0xFFFEU; }

// How many units at `i` make a character that stands alone, 0 for one that
// does not: U+0000, a lone surrogate, and a noncharacter (U+FDD0..U+FDEF,
// U+FFFE, U+FFFF and their like in every plane), which decomposes to
// nothing, joins nothing and is its own form C, but which Windows'
// normalizer refuses as it refuses a lone surrogate.
std::size_t StandingAlone(std::u16string_view text, std::size_t i) {
  const char16_t unit = text[i];
  if (unit == u'\0') return 1;
  if (base::IsHighSurrogate(unit)) {
    if (i + 1 == text.size() || !base::IsLowSurrogate(text[i + 1])) return 1;
    const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10U) + (text[i + 1] - 0xDC00U);
    return IsNoncharacter(c) ? 2 : 0;
  }
  if (base::IsLowSurrogate(unit)) return i == 0 || !base::IsHighSurrogate(text[i - 1]) ? 1 : 0;
  return IsNoncharacter(unit) ? 1 : 0;
}

}  // namespace

std::u16string NormalizedC(std::u16string_view text) {
  // The most of texts, and all of most: nothing to do.
  if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < kFirstMark; })) {
    return std::u16string(text);
  }
  std::u16string normalized;
  normalized.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t alone = StandingAlone(text, i); alone > 0) {
      normalized.append(text.substr(i, alone));
      i += alone;
      continue;
    }
    // A piece: a starter below U+0300 (or anything at the start) and what
    // follows it up to the next one.
    const std::size_t start = i++;
    while (i < text.size() && text[i] >= kFirstMark && StandingAlone(text, i) == 0) ++i;
    if (i - start == 1 && text[start] < kFirstMark) {
      normalized.push_back(text[start]);
    } else {
      normalized += PlatformNormalizedC(text.substr(start, i - start));
    }
  }
  return normalized;
}

}  // namespace kalimbor::display
