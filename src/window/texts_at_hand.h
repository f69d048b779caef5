// The texts at hand in the main window's edit box: the texts sent before,
// walked with Up and Down; the saved messages and those texts offered in a
// drop-down as the user types; the context menu's "Uložiť správu" and the
// saved messages to pick from. Every text is shown, offered and put in the
// box as the box holds it (a saved line too long or with characters the
// display lacks, as the box would send it).
//
// User-interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "window/history_walk.h"

class QMenu;
class QTimer;

namespace kalimbor::config {
class History;
class SavedMessages;
}  // namespace kalimbor::config

namespace kalimbor::window {

class TEdit;
class TextOffers;

class TextsAtHand : public QObject {
  Q_OBJECT
 public:
  // The most texts the drop-down offers.
  static constexpr int kMaxOffers = 50;

  // Reads both files at once (bounded, never waiting on what is no regular
  // file). `guard` runs "Uložiť správu" and shows what fails of it.
  TextsAtHand(TEdit& edit, const QString& history_file, const QString& messages_file,
              std::function<void(const std::function<void()>&)> guard);
  TextsAtHand(const TextsAtHand&) = delete;
  TextsAtHand& operator=(const TextsAtHand&) = delete;
  // Writes the texts sent that are not written yet, and takes the walk,
  // the drop-down and the menu off the box.
  ~TextsAtHand() override;

  // Puts `text`, a text that went out, at the front of the texts sent, as
  // the box holds it (the empty text is not kept), and ends a walk. The
  // file is written once the event loop is back, atomically; a write that
  // fails is tried again with the next text and at the end, and never
  // stops the program.
  void RememberSent(const QString& text);

  // Newest first, as the box holds them.
  [[nodiscard]] QStringList History() const { return history_texts_; }
  // In the file's order, as the box holds them; the file is read again
  // when it changed. Each a string of its own: the window's own steps
  // look at the messages as they are kept, once.
  [[nodiscard]] QStringList Messages();
  [[nodiscard]] const QString& MessagesFile() const;

  [[nodiscard]] TextOffers& Offers() const { return *offers_; }

  // The context menu as the box pops it up now; deleted when it closes.
  QMenu* MakeMenu();
  // "Uložiť správu": adds the box's text to the saved messages, unless it
  // is one already; a text that cannot be a line of the file, or a file
  // that cannot take it, is a failure shown under the guard.
  void SaveBoxText();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  [[nodiscard]] QString AsTheBoxHolds(const QString& text) const;
  // The same of a saved message's line, in UTF-8 as the file holds it.
  [[nodiscard]] std::string AsTheBoxHolds(std::string_view line) const;
  void ShowInBox(const QString& text);
  void TakeHistory();
  void SaveHistory();

  QPointer<TEdit> edit_;
  std::function<void(const std::function<void()>&)> guard_;
  std::unique_ptr<config::History> history_;
  std::unique_ptr<config::SavedMessages> messages_;
  QString messages_file_;
  QStringList history_texts_;
  HistoryWalk walk_;
  std::unique_ptr<TextOffers> offers_;
  QTimer* save_timer_;
};

}  // namespace kalimbor::window
