#include "window/history_walk.h"

namespace kalimbor::window {

std::optional<QString> HistoryWalk::Up(const QString& shown, const QStringList& history) {
  if (at_ < 0) {
    // The texts as they are when the walk begins: a text sent meanwhile
    // (from elsewhere) does not move the ground under it.
    own_ = shown;
    texts_ = history;
    texts_.removeAll(shown);
  }
  if (at_ + 1 >= texts_.size()) return std::nullopt;
  return texts_.at(++at_);
}

std::optional<QString> HistoryWalk::Down() {
  if (at_ < 0) return std::nullopt;
  --at_;
  return at_ < 0 ? own_ : texts_.at(at_);
}

}  // namespace kalimbor::window
