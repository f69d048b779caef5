#include "window/text_offers.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QStringDecoder>
#include <QStringListModel>

#include <algorithm>
#include <utility>
#include <vector>

#include "config/saved_messages.h"

namespace kalimbor::window {

namespace {

// Rows the drop-down shows at once; more scroll.
constexpr int kVisibleRows = 8;

// The texts that begin with what was typed, case ignored, then those that
// contain it: each once, never the typed text itself, at most `limit`,
// none for the empty text.
class Offers {
 public:
  Offers(QStringView typed, int limit) : typed_(typed), limit_(limit) {}
  // False once no more can be taken.
  bool Consider(QStringView text) {
    if (typed_.isEmpty() || limit_ <= 0 || beginning_.size() >= limit_) return false;
    if (text == typed_) return true;
    if (text.startsWith(typed_, Qt::CaseInsensitive)) {
      if (!beginning_.contains(text)) beginning_.append(text.toString());
    } else if (containing_.size() < limit_ && text.contains(typed_, Qt::CaseInsensitive) &&
               !containing_.contains(text)) {
      containing_.append(text.toString());
    }
    return beginning_.size() < limit_;
  }
  [[nodiscard]] QStringList Taken() const {
    // No text both begins with what was typed and does not.
    QStringList offers = beginning_ + containing_;
    offers.erase(offers.begin() + std::min<qsizetype>(offers.size(), limit_), offers.end());
    return offers;
  }

 private:
  QStringView typed_;
  int limit_;
  QStringList beginning_;
  QStringList containing_;
};

}  // namespace

QStringList OffersFor(const QString& typed, const QStringList& messages, const QStringList& history, int limit) {
  Offers offers(typed, limit);
  for (const QString& text : messages) {
    if (!offers.Consider(text)) break;
  }
  for (const QString& text : history) {
    if (!offers.Consider(text)) break;
  }
  return offers.Taken();
}

QStringList OffersFor(const QString& typed, const config::SavedMessages& messages, const QStringList& history,
                      int limit) {
  Offers offers(typed, limit);
  // Each message decoded into the one buffer: a keystroke over a large
  // file makes no string of each.
  QStringDecoder decoder(QStringDecoder::Utf8);
  std::vector<char16_t> message;
  for (std::size_t i = 0; i < messages.Count(); ++i) {
    const std::string_view utf8 = messages.At(i);
    message.resize(utf8.size() + 1);
    // ASCII, the most of most messages, a unit a byte.
    std::size_t ascii = 0;
    while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) {
      message[ascii] = static_cast<char16_t>(utf8[ascii]);
      ++ascii;
    }
    auto* end = reinterpret_cast<QChar*>(message.data() + ascii);
    if (ascii < utf8.size()) {
      end =
          decoder.appendToBuffer(end, QByteArrayView(utf8.data() + ascii, static_cast<qsizetype>(utf8.size() - ascii)));
      decoder.resetState();
    }
    if (!offers.Consider(QStringView(message.data(), reinterpret_cast<char16_t*>(end) - message.data()))) break;
  }
  for (const QString& text : history) {
    if (!offers.Consider(text)) break;
  }
  return offers.Taken();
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
