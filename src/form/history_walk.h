// The walk through the texts sent before with Up and Down, as a shell walks
// its history: Up brings the next older text, Down the next newer one, and
// Down past the newest what the user had in the box when the walk began.
//
// User-interface thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kalimbor::form {

class HistoryWalk {
 public:
  // The next older text, or nullopt at the oldest. The first step takes
  // `shown` (what the box holds) as the user's own text and `history`
  // (newest first) as it is then; a text sent before that equals `shown`
  // is passed over, the box shows it already.
  std::optional<std::string> Up(const std::string& shown, const std::vector<std::string>& history);
  // The next newer text, or the user's own one past the newest, which ends
  // the walk; nullopt when no walk is under way.
  std::optional<std::string> Down();
  // Ends the walk: the box's text is the user's own again (an edit, a send,
  // a text picked elsewhere).
  void Reset() { at_ = -1; }
  [[nodiscard]] bool Walking() const { return at_ >= 0; }

 private:
  std::vector<std::string> texts_;
  std::string own_;
  std::ptrdiff_t at_ = -1;  // in texts_; -1: the user's own text
};

}  // namespace kalimbor::form
