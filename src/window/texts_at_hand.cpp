#include "window/texts_at_hand.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/utf16.h"
#include "config/history.h"
#include "config/saved_messages.h"
#include "display/display_text.h"
#include "window/controls.h"
#include "window/edit_menu.h"
#include "window/text_offers.h"

namespace kalimbor::window {

namespace {

using config::SavedMessages;
using config::TextFileRead;

QString FileProblem(TextFileRead::Status status, int error, const QString& file) {
  switch (status) {
    case TextFileRead::Status::kNotAFile:
      return QStringLiteral("%1 nie je obyčajný súbor").arg(file);
    case TextFileRead::Status::kTooLarge:
      return QStringLiteral("%1 je väčší ako 1 MiB").arg(file);
    case TextFileRead::Status::kNotUtf8:
      return QStringLiteral("%1 nie je v kódovaní UTF-8").arg(file);
    case TextFileRead::Status::kUnreadable:
      return QStringLiteral("%1 sa nedá prečítať: %2").arg(file, QString::fromStdString(config::ErrorText(error)));
    case TextFileRead::Status::kRead:
    case TextFileRead::Status::kMissing:
      break;
  }
  return file;
}

// Why "Uložiť správu" did not add the text; empty when it did, or when the
// text is saved already.
QString NotSaved(const SavedMessages::Added& added, const QString& file) {
  using Outcome = SavedMessages::Added::Outcome;
  switch (added.outcome) {
    case Outcome::kAdded:
    case Outcome::kAlreadySaved:
      return {};
    case Outcome::kBlank:
      return QStringLiteral("prázdny text nie je správa");
    case Outcome::kComment:
      return QStringLiteral("správa nemôže začínať znakom # (v súbore %1 by bola komentárom)").arg(file);
    case Outcome::kNotOneLine:
      return QStringLiteral("správa musí byť jeden riadok");
    case Outcome::kFileUnusable:
      return FileProblem(added.status, added.error, file);
    case Outcome::kNotWritten:
      if (added.error == EFBIG) return QStringLiteral("%1 by bol väčší ako 1 MiB").arg(file);
      return QStringLiteral("%1 sa nedá zapísať: %2").arg(file, QString::fromStdString(config::ErrorText(added.error)));
  }
  return {};
}

QStringList ToQt(const std::vector<std::string>& texts) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts) list.append(QString::fromStdString(text));
  return list;
}

bool IsPlainKey(const QKeyEvent* event) { return (event->modifiers() & ~Qt::KeypadModifier) == 0; }

}  // namespace

TextsAtHand::TextsAtHand(TEdit& edit, const QString& history_file, const QString& messages_file,
                         std::function<void(const std::function<void()>&)> guard)
    : edit_(&edit),
      guard_(std::move(guard)),
      history_(std::make_unique<config::History>(history_file.toStdString())),
      // Kept as the box holds them, and only so.
      messages_(std::make_unique<config::SavedMessages>(messages_file.toStdString(),
                                                        [this](std::string_view line) { return AsTheBoxHolds(line); })),
      messages_file_(QString::fromStdString(messages_->File())),
      save_timer_(new QTimer(this)) {
  TakeHistory();
  // What the event loop sets off runs under the guard: nothing thrown
  // crosses the loop.
  offers_ = std::make_unique<TextOffers>(edit, [this](const QString& typed) {
    QStringList offers;
    guard_([&] {
      if (history_->Refresh()) TakeHistory();
      messages_->Refresh();
      offers = OffersFor(typed, *messages_, history_texts_, kMaxOffers);
    });
    return offers;
  });
  // An edit makes the box's text the user's own again.
  connect(&edit, &QLineEdit::textEdited, this, [this] { walk_.Reset(); });
  edit.installEventFilter(this);
  edit.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&edit, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    guard_([&] {
      if (edit_) MakeMenu()->popup(edit_->mapToGlobal(at));
    });
  });
  // Once the handler that sent is over: a send's own steps and pauses stay
  // as they are.
  save_timer_->setSingleShot(true);
  save_timer_->setInterval(0);
  connect(save_timer_, &QTimer::timeout, this, [this] { guard_([this] { SaveHistory(); }); });
}

TextsAtHand::~TextsAtHand() {
  try {
    SaveHistory();
  } catch (...) {
    // Out of memory as the window goes: the texts not written are lost,
    // the program is not.
  }
  offers_.reset();
  if (edit_) {
    edit_->removeEventFilter(this);
    edit_->setContextMenuPolicy(Qt::DefaultContextMenu);
  }
}

std::string TextsAtHand::AsTheBoxHolds(std::string_view line) const {
  std::u16string held = display::HeldText(base::Utf16FromUtf8(line));
  const int limit = edit_ ? edit_->MaxLength() : 0;
  if (limit > 0 && held.size() > static_cast<std::size_t>(limit)) held.resize(static_cast<std::size_t>(limit));
  return base::Utf8FromUtf16(held);
}

QString TextsAtHand::AsTheBoxHolds(const QString& text) const {
  const QString held = Cp1250Validator::Held(text);
  const int limit = edit_ ? edit_->MaxLength() : 0;
  return limit > 0 ? held.left(limit) : held;
}

void TextsAtHand::TakeHistory() {
  history_texts_.clear();
  for (const std::string& text : history_->Texts()) {
    const QString held = AsTheBoxHolds(QString::fromStdString(text));
    if (!held.isEmpty() && !history_texts_.contains(held)) history_texts_.append(held);
  }
}

QStringList TextsAtHand::Messages() {
  messages_->Refresh();
  return ToQt(messages_->Messages());
}

const QString& TextsAtHand::MessagesFile() const { return messages_file_; }

void TextsAtHand::RememberSent(const QString& text) {
  walk_.Reset();
  const QString held = AsTheBoxHolds(text);
  if (held.isEmpty()) return;
  history_->Add(held.toStdString());
  TakeHistory();
  save_timer_->start();
}

void TextsAtHand::SaveHistory() {
  // A file that cannot be written is like no file: the texts stay in
  // memory, and the next save tries again.
  if (history_->HasUnsaved()) history_->Save();
  TakeHistory();
}

void TextsAtHand::ShowInBox(const QString& text) {
  if (!edit_) return;
  edit_->setText(text);
}

bool TextsAtHand::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) || !IsPlainKey(key) || offers_->IsOpen()) {
    return QObject::eventFilter(watched, event);
  }
  // Taken here, whether or not there is a text to go to: the box would
  // open the drop-down for them.
  const bool up = key->key() == Qt::Key_Up;
  guard_([this, up] {
    std::optional<QString> next;
    if (up) {
      if (!walk_.Walking() && history_->Refresh()) TakeHistory();
      next = walk_.Up(edit_->text(), history_texts_);
    } else {
      next = walk_.Down();
    }
    if (next) ShowInBox(*next);
  });
  return true;
}

QMenu* TextsAtHand::MakeMenu() {
  QMenu* menu = edit_->createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  messages_->Refresh();
  AddTextItems(
      *menu, *this, ToQt(messages_->Messages(static_cast<std::size_t>(kMenuMessages))),
      static_cast<qsizetype>(messages_->Count()), !edit_->text().trimmed().isEmpty(), [this] { SaveBoxText(); },
      [this](const QString& message) {
        guard_([this, &message] {
          walk_.Reset();
          ShowInBox(message);
        });
      });
  return menu;
}

void TextsAtHand::SaveBoxText() {
  if (!edit_) return;
  const QString text = edit_->text();
  guard_([this, &text] {
    // A line the box shows the same way is that message already.
    messages_->Refresh();
    if (messages_->Contains(text.toStdString())) return;
    const SavedMessages::Added added = messages_->Add(text.toStdString());
    const QString problem = NotSaved(added, messages_file_);
    if (!problem.isEmpty())
      throw std::runtime_error(QStringLiteral("Správu nemožno uložiť: %1").arg(problem).toStdString());
  });
}

}  // namespace kalimbor::window
