#include "win32window/elide.h"

#include <vector>

#include "base/utf16.h"

namespace kalimbor::win32window {

namespace {

constexpr char16_t kEllipsis = u'\u2026';

// Whether `unit` joins the character before it: the low half of a pair, a
// combining mark of the blocks the display's letters use.
bool Joins(char16_t unit) {
  return base::IsLowSurrogate(unit) || (unit >= 0x0300 && unit <= 0x036F) || (unit >= 0x1AB0 && unit <= 0x1AFF) ||
         (unit >= 0x1DC0 && unit <= 0x1DFF) || (unit >= 0x20D0 && unit <= 0x20FF) || (unit >= 0xFE20 && unit <= 0xFE2F);
}

// Where each character of `text` starts, and its end.
std::vector<std::size_t> Boundaries(std::u16string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || !Joins(text[i])) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::u16string Elided(std::u16string_view text, int width, form::Elide where, const WidthOf& width_of) {
  if (width_of(text) <= width) return std::u16string(text);
  const std::vector<std::size_t> starts = Boundaries(text);
  const std::size_t characters = starts.size() - 1;
  const auto made = [&](std::size_t head, std::size_t tail) {
    std::u16string shown(text.substr(0, starts[head]));
    shown += kEllipsis;
    shown += text.substr(starts[characters - tail]);
    return shown;
  };
  std::size_t head = 0;
  std::size_t tail = 0;
  // Grown a character at a time while it still fits: the start first, and
  // in the middle the end after it, so that the end is never the longer.
  for (;;) {
    bool grown = false;
    if (head + tail < characters && width_of(made(head + 1, tail)) <= width) {
      ++head;
      grown = true;
    }
    if (where == form::Elide::kMiddle && tail < head && head + tail < characters &&
        width_of(made(head, tail + 1)) <= width) {
      ++tail;
      grown = true;
    }
    if (!grown) break;
  }
  return made(head, tail);
}

std::u16string FittedPortName(std::u16string_view shown, int width, const WidthOf& width_of) {
  if (width_of(shown) <= width) return std::u16string(shown);
  const std::size_t colon = shown.rfind(u':');
  if (colon != std::u16string_view::npos && colon > 0) {
    const std::u16string_view end = shown.substr(colon);
    const int room = width - width_of(end);
    if (room >= width_of(std::u16string_view(&kEllipsis, 1))) {
      return Elided(shown.substr(0, colon), room, form::Elide::kRight, width_of) + std::u16string(end);
    }
  }
  return Elided(shown, width, form::Elide::kMiddle, width_of);
}

}  // namespace kalimbor::win32window
