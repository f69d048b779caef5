// What an edit does to the edit box's text, the same for every edit box of
// the program (Qt's now, a Win32 EDIT next): the text is held as
// HeldText() makes it (normalized, "?" for what windows-1250 cannot hold,
// U+0000 never), and the limit counts the characters as held, one byte of
// the frame each. An insertion is cut to the room left, and typing with no
// room left is refused. UTF-16 in and out, as both edit boxes hold their
// text. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::display {

struct EditedText {
  std::u16string text;     // what the box holds after the edit
  std::size_t cursor = 0;  // where its cursor stands then, in UTF-16 units
  // The edit was cut at the limit (a paste with no room left is cut whole).
  bool cut = false;
  // The characters of the edit that became "?", each once, in the order
  // they came (never "?" itself, nor U+0000).
  std::vector<std::u16string> replaced;
};

// What the box holds after an edit left `edited` in it with the cursor at
// `cursor`, where it held `held` before (what the last edit gave). The edit
// leaves the cursor behind what it put in, and what follows the cursor as
// it was: what stands between the head that did not change and the cursor
// is cut to the room left. `max_length` 0: no limit.
EditedText Edit(std::u16string_view held, std::u16string_view edited, std::size_t cursor, int max_length);

// Whether typing `typed` at `cursor` into `held` (nothing selected) finds
// room; when it does not, the keystroke is refused before it reaches the
// text. `max_length` 0: no limit.
bool TypingFits(std::u16string_view held, std::size_t cursor, std::u16string_view typed, int max_length);

}  // namespace kalimbor::display
