// The edit box's context menu beyond the box's own items: "Uložiť správu",
// and the saved messages to pick from. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "form/views.h"

namespace kalimbor::form {

// The saved messages the menu lists; the drop-down of offers finds the rest.
inline constexpr std::size_t kMenuMessages = 20;

// After a separator: "Uložiť správu", enabled with `can_save`, which runs
// `save`; then the first saved messages, `first` (as the box would hold
// them), numbered from 1 as --list-messages numbers them, the first nine
// with their digit to pick them by key, at most kMenuMessages of them, and
// how many more of the `count` there are; `pick` gets the text of the one
// picked.
std::vector<MenuItem> TextMenuItems(const std::vector<std::string>& first, std::size_t count, bool can_save,
                                    const std::function<void()>& save,
                                    const std::function<void(const std::string&)>& pick);

}  // namespace kalimbor::form
