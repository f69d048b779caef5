#include "display/normalize.h"

#include <algorithm>

#include "base/utf16.h"

namespace kalimbor::display {

namespace {

// No character below U+0300 decomposes, joins the one before it, or is
// reordered (each is a starter that form C keeps as it is): a text splits
// before each into pieces that normalize apart. A piece of one such
// character alone is form C already; the rest go to the platform, but for
// a lone surrogate or a U+0000, which no normalizer takes (Windows refuses
// a lone surrogate) and which join nothing either.
constexpr char16_t kFirstMark = 0x300;

bool StandsAlone(std::u16string_view text, std::size_t i) {
  const char16_t unit = text[i];
  if (unit == u'\0') return true;
  if (base::IsHighSurrogate(unit)) return i + 1 == text.size() || !base::IsLowSurrogate(text[i + 1]);
  return base::IsLowSurrogate(unit) && (i == 0 || !base::IsHighSurrogate(text[i - 1]));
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
    if (StandsAlone(text, i)) {
      normalized.push_back(text[i++]);
      continue;
    }
    // A piece: a starter below U+0300 (or anything at the start) and what
    // follows it up to the next one.
    const std::size_t start = i++;
    while (i < text.size() && text[i] >= kFirstMark && !StandsAlone(text, i)) ++i;
    if (i - start == 1 && text[start] < kFirstMark) {
      normalized.push_back(text[start]);
    } else {
      normalized += PlatformNormalizedC(text.substr(start, i - start));
    }
  }
  return normalized;
}

}  // namespace kalimbor::display
