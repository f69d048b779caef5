// The texts at hand in the main window's edit box: the texts sent before,
// walked with Up and Down; the saved messages and those texts offered in a
// drop-down as the user types; the context menu's "Uložiť správu" and the
// saved messages to pick from. Every text is shown, offered and put in the
// box as the box holds it (a saved line too long or with characters the
// display lacks, as the box would send it).
//
// User-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_loop.h"
#include "form/history_walk.h"
#include "form/views.h"

namespace kalimbor::config {
class History;
class SavedMessages;
}  // namespace kalimbor::config

namespace kalimbor::form {

class TextsAtHand {
 public:
  // The most texts the drop-down offers.
  static constexpr int kMaxOffers = 50;

  // Reads both files at once (bounded, never waiting on what is no regular
  // file) and takes `edit`'s texts events. `guard` runs what the events
  // set off and shows what fails of it; the history is written on `loop`.
  TextsAtHand(EditView& edit, base::EventLoop& loop, const std::string& history_file, const std::string& messages_file,
              std::function<void(const std::function<void()>&)> guard);
  TextsAtHand(const TextsAtHand&) = delete;
  TextsAtHand& operator=(const TextsAtHand&) = delete;
  // Writes the texts sent that are not written yet, and lets the box be a
  // plain box again.
  ~TextsAtHand();

  // Puts `text`, a text that went out, at the front of the texts sent, as
  // the box holds it (the empty text is not kept), and ends a walk. The
  // file is written once the event loop is back, atomically; a write that
  // fails is tried again with the next text and at the end, and never
  // stops the program.
  void RememberSent(std::string_view text);

  // Newest first, as the box holds them.
  [[nodiscard]] const std::vector<std::string>& History() const { return history_texts_; }
  // In the file's order, as the box holds them; the file is read again
  // when it changed.
  [[nodiscard]] std::vector<std::string> Messages();
  [[nodiscard]] const std::string& MessagesFile() const;

  // What the drop-down offers for `typed`, the text the user just edited.
  [[nodiscard]] std::vector<std::string> OffersFor(std::string_view typed);
  // The context menu's items as the box pops it up now.
  [[nodiscard]] std::vector<MenuItem> MenuItems();
  // Up (true) or Down: the next older or newer text sent, into the box.
  void Walk(bool up);
  // "Uložiť správu": adds the box's text to the saved messages, unless it
  // is one already; a text that cannot be a line of the file, or a file
  // that cannot take it, is a failure shown under the guard.
  void SaveBoxText();

 private:
  [[nodiscard]] std::string AsTheBoxHolds(std::string_view text) const;
  void ShowInBox(const std::string& text);
  void TakeHistory();
  void SaveHistory();

  EditView& edit_;
  base::EventLoop& loop_;
  std::function<void(const std::function<void()>&)> guard_;
  std::unique_ptr<config::History> history_;
  std::unique_ptr<config::SavedMessages> messages_;
  std::vector<std::string> history_texts_;
  HistoryWalk walk_;
  std::unique_ptr<base::EventLoop::Watch> save_;
};

}  // namespace kalimbor::form
