/*
 * Builds the extra context menu items as plain data: a separator, the save item, a heading, then
 * the numbered messages or a disabled line saying there are none. A last disabled line counts
 * those not listed.
 */
#include "form/edit_menu.h"

#include <algorithm>

namespace kalimbor::form {

namespace {

// A menu item's text shows "&" as itself, and a tab would split it into a
// shortcut column.
std::string ItemText(std::size_t number, const std::string& message) {
  std::string text;
  text.reserve(message.size() + 8);
  for (const char c : message) {
    if (c == '&') {
      text += "&&";
    } else {
      text += c == '\t' ? ' ' : c;
    }
  }
  // The single "&" marks the key: 9 gives "&9", while 10 stays plain because one key cannot pick
  // it.
  const std::string digits = number <= 9 ? "&" + std::to_string(number) : std::to_string(number);
  return digits + "  " + text;
}

}  // namespace

std::vector<MenuItem> TextMenuItems(const std::vector<std::string>& first, std::size_t count, bool can_save,
                                    const std::function<void()>& save,
                                    const std::function<void(const std::string&)>& pick) {
  std::vector<MenuItem> items;
  items.push_back({.kind = MenuItem::Kind::kSeparator});
  items.push_back({.text = "Uložiť &správu", .name = "SaveMessage", .enabled = can_save, .chosen = save});
  items.push_back({.kind = MenuItem::Kind::kSection, .text = "Uložené správy"});
  if (first.empty()) {
    items.push_back({.text = "žiadne (v súbore messages.txt)", .enabled = false});
    return items;
  }
  const std::size_t shown = std::min(first.size(), kMenuMessages);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string& message = first[i];
    // The callback copies the message itself, since the item's text is altered for display and
    // `first` may be gone when the item is chosen.
    items.push_back({.text = ItemText(i + 1, message),
                     .name = "Message" + std::to_string(i + 1),
                     .chosen = [pick, message] { pick(message); }});
  }
  // The test also keeps the unsigned subtraction from wrapping: 20 shown of 35 leaves 15.
  if (count > shown) {
    items.push_back(
        {.text = "… ďalšie správy (" + std::to_string(count - shown) + ") nájdete písaním do poľa", .enabled = false});
  }
  return items;
}

}  // namespace kalimbor::form
