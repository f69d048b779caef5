/*
 * Works out an edit box's text after an edit, keeping no state: the caller passes in the text held
 * before. The whole edited text is held anew first, so the limit counts held characters. Only past
 * the limit is it compared with the old text, to cut just what was put in.
 */
#include "display/edit_text.h"

#include <algorithm>

#include "base/utf16.h"
#include "display/display_text.h"
#include "display/normalize.h"

namespace kalimbor::display {

namespace {

// What turns into "?": the text held so far has none of it, so all of it
// came with this edit.
void AddReplaced(std::u16string_view edited, std::vector<std::u16string>& replaced) {
  // Composed first, so that "e" with U+0301 counts as one letter.
  const std::u16string normalized = NormalizedC(edited);
  for (std::size_t i = 0; i < normalized.size();) {
    const std::size_t length = base::IsHighSurrogate(normalized[i]) && i + 1 < normalized.size() ? 2 : 1;
    std::u16string character = normalized.substr(i, length);
    i += length;
    if (character != u"?" && character != std::u16string_view(u"\0", 1) && HeldText(character) == u"?" &&
        std::find(replaced.begin(), replaced.end(), character) == replaced.end()) {
      replaced.push_back(std::move(character));
    }
  }
}

}  // namespace

EditedText Edit(std::u16string_view held, std::u16string_view edited, std::size_t cursor, int max_length) {
  EditedText result;
  AddReplaced(edited, result.replaced);
  std::u16string kept = HeldText(edited);
  // The cursor stays behind the same characters.
  std::size_t at = std::min(HeldText(edited.substr(0, std::min(cursor, edited.size()))).size(), kept.size());
  const auto limit = static_cast<std::size_t>(std::max(max_length, 0));
  if (limit > 0 && kept.size() > limit) {
    const std::size_t tail = std::min(kept.size() - at, held.size());
    // Head and tail may not overlap in `held`: with "aaa" full at 3 and an "a" put in front, the
    // tail is 3 and the head 0, so nothing is taken.
    const std::size_t longest_head = std::min(at, held.size() - tail);
    std::size_t head = 0;
    while (head < longest_head && kept[head] == held[head]) ++head;
    const std::size_t room = limit - std::min(limit, head + tail);
    const std::size_t taken = std::min(room, at - head);
    kept = kept.substr(0, head + taken) + kept.substr(kept.size() - tail);
    at = head + taken;
    result.cut = true;
  }
  result.text = std::move(kept);
  result.cursor = at;
  return result;
}

bool TypingFits(std::u16string_view held, std::size_t cursor, std::u16string_view typed, int max_length) {
  if (max_length <= 0) return true;
  // Held as a whole, not by adding lengths: a typed U+0301 joins the "e" before it and fits even a
  // full box.
  std::u16string text(held);
  text.insert(std::min(cursor, text.size()), typed);
  return HeldText(text).size() <= static_cast<std::size_t>(max_length);
}

}  // namespace kalimbor::display
