// The drop-down of offers under an edit box: as the user edits the text,
// the texts at hand that fit it; a choice puts the text in the box.
//
// User-interface thread.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemView;
class QCompleter;
class QStringListModel;

namespace kalimbor::config {
class SavedMessages;
}  // namespace kalimbor::config

namespace kalimbor::window {

// What to offer for `typed`: the saved messages (in their order), then the
// texts sent before (newest first), that begin with it, case ignored; then
// those that contain it. Each text once, never `typed` itself, at most
// `limit` of them, none for the empty text.
QStringList OffersFor(const QString& typed, const QStringList& messages, const QStringList& history, int limit);
// The same from the saved messages as they are kept.
QStringList OffersFor(const QString& typed, const config::SavedMessages& messages, const QStringList& history,
                      int limit);

class TextOffers : public QObject {
  Q_OBJECT
 public:
  // `offers_for` gives the rows for a text the user has just edited.
  TextOffers(QLineEdit& edit, std::function<QStringList(const QString&)> offers_for);
  TextOffers(const TextOffers&) = delete;
  TextOffers& operator=(const TextOffers&) = delete;
  // Takes the drop-down off the box.
  ~TextOffers() override;

  [[nodiscard]] bool IsOpen() const;
  // The rows offered now, while the drop-down is open or was last open.
  [[nodiscard]] QStringList Rows() const;
  // The drop-down's list (tests pick from it as a user would).
  [[nodiscard]] QAbstractItemView* List() const;

 private:
  QPointer<QLineEdit> edit_;
  std::function<QStringList(const QString&)> offers_for_;
  QStringListModel* rows_;
  // Owns the drop-down, a window of its own.
  QCompleter* completer_;
};

}  // namespace kalimbor::window
