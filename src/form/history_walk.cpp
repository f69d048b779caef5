#include "form/history_walk.h"

#include <algorithm>

namespace kalimbor::form {

std::optional<std::string> HistoryWalk::Up(const std::string& shown, const std::vector<std::string>& history) {
  if (at_ < 0) {
    // The texts as they are when the walk begins: a text sent meanwhile
    // (from elsewhere) does not move the ground under it.
    own_ = shown;
    texts_ = history;
    std::erase(texts_, shown);
  }
  if (at_ + 1 >= static_cast<std::ptrdiff_t>(texts_.size())) return std::nullopt;
  return texts_.at(static_cast<std::size_t>(++at_));
}

std::optional<std::string> HistoryWalk::Down() {
  if (at_ < 0) return std::nullopt;
  --at_;
  return at_ < 0 ? own_ : texts_.at(static_cast<std::size_t>(at_));
}

}  // namespace kalimbor::form
