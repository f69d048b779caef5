/*
 * Converts text one code point at a time, with short cuts for the commonest cases. Towards UTF-16,
 * the sequence check in utf8.h decides what is well-formed, the decoder turns the checked bytes
 * into a code point, and the append step writes one unit or a pair. Towards UTF-8, surrogate pairs
 * are joined before the code point is written as bytes. Malformed input never stops a conversion:
 * U+FFFD takes its place and the loop moves on.
 */
#include "base/utf16.h"

#include <array>

#include "base/utf8.h"

namespace kalimbor::base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

Utf8CodePoint DecodeUtf8(std::string_view bytes) {
  const std::size_t length = Utf8SequenceLength(bytes);
  if (length == 0) return {};
  const auto byte = [&bytes](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  // The lead byte's payload bits, then six from each continuation byte.
  constexpr std::array<char32_t, 5> kLeadBits = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // The sequence length picks the mask; slot 0 only fills the place of a length already turned
  // away. For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
  char32_t code_point = byte(0) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6U) | (byte(i) & 0x3FU);
  return {.code_point = code_point, .length = length};
}

void AppendUtf8(std::string& utf8, char32_t code_point) {
  const auto put = [&utf8](char32_t bits) { utf8.push_back(static_cast<char>(bits)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0U | (code_point >> 6U));
    put(0x80U | (code_point & 0x3FU));
  } else if (code_point < 0x10000) {
    put(0xE0U | (code_point >> 12U));
    put(0x80U | ((code_point >> 6U) & 0x3FU));
    put(0x80U | (code_point & 0x3FU));
  } else {
    put(0xF0U | (code_point >> 18U));
    put(0x80U | ((code_point >> 12U) & 0x3FU));
    put(0x80U | ((code_point >> 6U) & 0x3FU));
    put(0x80U | (code_point & 0x3FU));
  }
}

void AppendUtf16(std::u16string& utf16, char32_t code_point) {
  if (code_point < 0x10000) {
    utf16.push_back(static_cast<char16_t>(code_point));
    return;
  }
  // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
  // DE00.
  const char32_t offset = code_point - 0x10000;
  utf16.push_back(static_cast<char16_t>(0xD800U + (offset >> 10U)));
  utf16.push_back(static_cast<char16_t>(0xDC00U + (offset & 0x3FFU)));
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
  std::u16string utf16;
  // Enough for any input: no sequence yields more units than it has bytes.
  utf16.reserve(utf8.size());
  while (!utf8.empty()) {
    // Most text is ASCII, a unit of its own.
    if (static_cast<unsigned char>(utf8.front()) < 0x80) {
      utf16.push_back(static_cast<char16_t>(utf8.front()));
      utf8.remove_prefix(1);
      continue;
    }
    // Two bytes, Central Europe's letters: no range to check past the lead.
    const auto lead = static_cast<unsigned char>(utf8.front());
    if (lead >= 0xC2 && lead <= 0xDF && utf8.size() >= 2 && (static_cast<unsigned char>(utf8[1]) & 0xC0U) == 0x80) {
      utf16.push_back(static_cast<char16_t>(((lead & 0x1FU) << 6U) | (static_cast<unsigned char>(utf8[1]) & 0x3FU)));
      utf8.remove_prefix(2);
      continue;
    }
    const Utf8CodePoint next = DecodeUtf8(utf8);
    // A bad byte is skipped alone, so the byte after it can still start a sequence and the loop
    // always advances.
    AppendUtf16(utf16, next.length == 0 ? kReplacement : next.code_point);
    utf8.remove_prefix(next.length == 0 ? 1 : next.length);
  }
  return utf16;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
  std::string utf8;
  utf8.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (unit < 0x80) {
      utf8.push_back(static_cast<char>(unit));
    } else if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200, U+1F600. The extra step then keeps the low half
      // from being taken for a lone surrogate.
      AppendUtf8(utf8, 0x10000 + ((unit - 0xD800) << 10U) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(utf8, IsSurrogate(unit) ? kReplacement : unit);
    }
  }
  return utf8;
}

}  // namespace kalimbor::base
