#include "wire/codepage.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kalimbor::wire {
namespace {

// Characters of bytes 0x80..0xFF; 0 marks the five bytes the page leaves
// undefined (U+0000 is never an upper byte, so it is free as a marker).
constexpr std::array<char32_t, 128> kUpper = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

constexpr std::uint8_t kUpperBase = 0x80;

constexpr std::optional<char32_t> CharOf(std::uint8_t byte) {
  if (byte < kUpperBase) return byte;
  const char32_t c = kUpper[byte - kUpperBase];
  if (c == 0) return std::nullopt;
  return c;
}

// Reverse lookup in two steps, both built from kUpper at compile time: the
// block of 64 code points picks a page, the page holds the bytes (0 = not in
// the page, but for U+0000 itself). Only 10 blocks below U+2140 hold anything,
// so the tables stay under 1 KiB. ASCII goes through them too: a text that
// mixes ASCII and accented letters would otherwise mispredict a branch on
// nearly every accent.
constexpr char32_t kBlockSize = 64;

constexpr char32_t kEnd = [] {
  char32_t end = 0;
  for (unsigned b = 0; b <= 0xFF; ++b) {
    if (const auto c = CharOf(static_cast<std::uint8_t>(b))) {
      end = std::max(end, static_cast<char32_t>(*c + 1));
    }
  }
  return end;
}();
constexpr std::size_t kBlockCount = (kEnd + kBlockSize - 1) / kBlockSize;

// Which blocks hold a character of the page, in one pass over the bytes.
constexpr std::array<bool, kBlockCount> kBlockUsed = [] {
  std::array<bool, kBlockCount> used{};
  for (unsigned b = 0; b <= 0xFF; ++b) {
    if (const auto c = CharOf(static_cast<std::uint8_t>(b))) used[*c / kBlockSize] = true;
  }
  return used;
}();

// Page 0 stays empty, for the blocks that hold nothing.
constexpr std::size_t kPageCount = 1 + static_cast<std::size_t>(std::count(kBlockUsed.begin(), kBlockUsed.end(), true));

struct ReverseTable {
  std::array<std::uint8_t, kBlockCount> page_of_block{};
  std::array<std::array<std::uint8_t, kBlockSize>, kPageCount> pages{};
};

constexpr ReverseTable kReverse = [] {
  ReverseTable t;
  std::uint8_t next = 1;
  for (std::size_t block = 0; block < kBlockCount; ++block) {
    if (kBlockUsed[block]) t.page_of_block[block] = next++;
  }
  for (unsigned b = 0; b <= 0xFF; ++b) {
    if (const auto c = CharOf(static_cast<std::uint8_t>(b))) {
      t.pages[t.page_of_block[*c / kBlockSize]][*c % kBlockSize] = static_cast<std::uint8_t>(b);
    }
  }
  return t;
}();

static_assert(kEnd == 0x2123 && kPageCount == 11);

constexpr bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls `emit` with the code point of each character of `utf16`: a valid
// surrogate pair is one character, a lone surrogate is passed on as it is.
template <typename Emit>
void ForEachCodePoint(std::u16string_view utf16, Emit emit) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t c = utf16[i];
    if (IsHighSurrogate(c) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      emit(0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      emit(c);
    }
  }
}

}  // namespace

std::optional<std::uint8_t> Cp1250FromUnicode(char32_t code_point) {
  if (code_point >= kEnd) return std::nullopt;
  const std::uint8_t page = kReverse.page_of_block[code_point / kBlockSize];
  const std::uint8_t byte = kReverse.pages[page][code_point % kBlockSize];
  if (byte == 0 && code_point != 0) return std::nullopt;
  return byte;
}

std::optional<char32_t> Cp1250ToUnicode(std::uint8_t byte) { return CharOf(byte); }

std::u16string Cp1250Representable(std::u16string_view utf16) {
  std::u16string out;
  out.reserve(utf16.size());
  ForEachCodePoint(utf16, [&out](char32_t c) {
    if (c == 0) return;
    // Everything the page holds is in the BMP, so it stays one unit.
    out.push_back(Cp1250FromUnicode(c) ? static_cast<char16_t>(c) : u'?');
  });
  return out;
}

std::string EncodeCp1250(std::u16string_view utf16) {
  // Never more bytes than units: write in place, cut to size at the end.
  std::string out(utf16.size(), '\0');
  std::size_t n = 0;
  ForEachCodePoint(utf16, [&out, &n](char32_t c) {
    if (c == 0) return;
    out[n++] = static_cast<char>(Cp1250FromUnicode(c).value_or('?'));
  });
  out.resize(n);
  return out;
}

}  // namespace kalimbor::wire
