#include "window/text_offers.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QStringListModel>

#include <utility>

namespace kalimbor::window {

namespace {

// Rows the drop-down shows at once; more scroll.
constexpr int kVisibleRows = 8;

}  // namespace

QStringList OffersFor(const QString& typed, const QStringList& messages, const QStringList& history, int limit) {
  if (typed.isEmpty() || limit <= 0) return {};
  QStringList beginning;
  QStringList containing;
  const auto consider = [&](const QString& text) {
    if (text == typed) return;
    if (text.startsWith(typed, Qt::CaseInsensitive)) {
      if (beginning.size() < limit && !beginning.contains(text)) beginning.append(text);
    } else if (containing.size() < limit && text.contains(typed, Qt::CaseInsensitive) && !containing.contains(text)) {
      containing.append(text);
    }
  };
  for (const QStringList* texts : {&messages, &history}) {
    for (const QString& text : *texts) {
      if (beginning.size() >= limit) break;
      consider(text);
    }
  }
  // No text both begins with what was typed and does not.
  QStringList offers = beginning + containing;
  offers.erase(offers.begin() + std::min<qsizetype>(offers.size(), limit), offers.end());
  return offers;
}

TextOffers::TextOffers(QLineEdit& edit, std::function<QStringList(const QString&)> offers_for)
    : edit_(&edit),
      offers_for_(std::move(offers_for)),
      rows_(new QStringListModel(this)),
      completer_(new QCompleter(rows_, this)) {
  // The rows are ours, in our order: the completer neither filters nor
  // sorts them. It still marks the first row that begins with the text
  // (case ignored) as current, which is our first row when one does.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  completer_->setMaxVisibleItems(kVisibleRows);
  QAbstractItemView* list = completer_->popup();
  list->setObjectName(QStringLiteral("TextOffers"));
  list->setFont(edit.font());
  edit.setCompleter(completer_);
  // Before the box asks the completer to show what fits: the box emits
  // textEdited first.
  connect(&edit, &QLineEdit::textEdited, this,
          [this](const QString& text) { rows_->setStringList(text.isEmpty() ? QStringList() : offers_for_(text)); });
}

TextOffers::~TextOffers() {
  if (edit_ && edit_->completer() == completer_) edit_->setCompleter(nullptr);
}

QAbstractItemView* TextOffers::List() const { return completer_->popup(); }

bool TextOffers::IsOpen() const { return completer_->popup()->isVisible(); }

QStringList TextOffers::Rows() const { return rows_->stringList(); }

}  // namespace kalimbor::window
