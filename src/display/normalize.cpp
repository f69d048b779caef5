#include "display/normalize.h"

#include "base/utf16.h"

namespace kalimbor::display {

namespace {

// Where a run that the platform may normalize ends: a lone surrogate or a
// U+0000, or the end of the text. Neither is a character any normalizer
// takes (Windows refuses a lone surrogate), and neither joins with its
// neighbours, so the runs between them are normalized one by one.
std::size_t RunEnd(std::u16string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == u'\0') return i;
    if (base::IsHighSurrogate(unit) && i + 1 < text.size() && base::IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (base::IsSurrogate(unit)) {
      return i;
    }
  }
  return text.size();
}

// Text below U+0300 is in form C whatever it holds: no character there
// decomposes or combines with what precedes it. ASCII texts and most
// Slovak ones need no normalizer then.
bool IsFormCAlready(std::u16string_view text) {
  for (const char16_t unit : text) {
    if (unit >= 0x300) return false;
  }
  return true;
}

}  // namespace

std::u16string NormalizedC(std::u16string_view text) {
  if (IsFormCAlready(text)) return std::u16string(text);
  std::u16string normalized;
  normalized.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = RunEnd(text, at);
    if (end > at) normalized += PlatformNormalizedC(text.substr(at, end - at));
    if (end < text.size()) normalized.push_back(text[end]);
    at = end + 1;
  }
  return normalized;
}

}  // namespace kalimbor::display
