#include "window/controls.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <algorithm>

#include "display/display_text.h"
#include "display/edit_text.h"

namespace kalimbor::window {

namespace {

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

// A key that types text, as opposed to a shortcut or an editing key.
bool IsTypedCharacter(const QKeyEvent* event) {
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint() &&
         (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) == 0;
}

// The rows of the drop-down list: the item's text, then what it describes
// (the closed box shows the text alone), at the declared height.
class ItemDelegate final : public QStyledItemDelegate {
 public:
  ItemDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize natural = QStyledItemDelegate::sizeHint(option, index);
    return {natural.width(), height_ > 0 ? height_ : natural.height()};
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = TComboBox::RowText(option->text, index.data(TComboBox::kDescriptionRole).toString());
  }

 private:
  int height_;
};

}  // namespace

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  setAutoDefault(false);
  setDefault(false);
  setFocusPolicy(Qt::StrongFocus);
}

void TButton::SetEnabled(bool enabled) {
  // Qt would hand the focus on to the next control; here it stays with the
  // window, so that no control has it. Asked of the window, not hasFocus():
  // an inactive window still remembers which control has its focus.
  if (!enabled && window()->focusWidget() == this) window()->setFocus(Qt::OtherFocusReason);
  setEnabled(enabled);
}

void TButton::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event) && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
    event->accept();
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

namespace {

std::u16string_view Utf16(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

}  // namespace

QString Cp1250Validator::Held(const QString& text) { return QString::fromStdU16String(display::HeldText(Utf16(text))); }

QValidator::State Cp1250Validator::validate(QString& input, int& pos) const {
  // A position past the end (or below 0, as QString::left() takes it)
  // stands behind the whole text.
  display::EditedText edited =
      display::Edit(Utf16(accepted_), Utf16(input), static_cast<std::size_t>(pos), max_length_);
  // Kept until the edit's change of text takes it: Qt validates the text
  // it was given back once more.
  for (std::u16string& character : edited.replaced) {
    QString replaced = QString::fromStdU16String(character);
    if (!adjustment_.replaced.contains(replaced)) adjustment_.replaced << std::move(replaced);
  }
  if (edited.cut) adjustment_.cut = true;
  const QString kept = QString::fromStdU16String(edited.text);
  // Never Invalid: Qt undoes an invalid edit, but keeps an invalid text
  // that is set as a whole (setText, assistive technology's insert).
  if (input != kept) input = kept;
  pos = static_cast<int>(edited.cursor);
  accepted_ = kept;
  return Acceptable;
}

std::string TEdit::AnsiText() const { return display::DisplayBytes(Utf16(text())); }

TEdit::TEdit(QWidget* parent) : QLineEdit(parent), validator_(new Cp1250Validator(this)) {
  setValidator(validator_);
  // An edit that the validator takes back still reports a change of text;
  // only a real one is a change.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
    const EditAdjustment adjustment = validator_->TakeAdjustment();
    if (text == reported_) {
      // Taken back whole (a paste with no room left): still worth a word.
      if (!adjustment.None()) emit Adjusted(adjustment);
      return;
    }
    reported_ = text;
    emit Change();
    emit Adjusted(adjustment);
  });
}

void TEdit::keyPressEvent(QKeyEvent* event) {
  // A typed character with no room left is refused before it reaches the
  // text, which keeps the undo history whole.
  if (MaxLength() > 0 && IsTypedCharacter(event) && !hasSelectedText()) {
    if (!display::TypingFits(Utf16(text()), static_cast<std::size_t>(cursorPosition()), Utf16(event->text()),
                             MaxLength())) {
      event->accept();
      emit Adjusted({.cut = true});
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetCaption(const QString& caption) {
  setText(caption);
  if (auto_size_) resize(sizeHint());
}

void TLabel::SetAutoSize(bool auto_size) {
  auto_size_ = auto_size;
  if (auto_size_) resize(sizeHint());
}

// The combo box's edit field: it leaves typed characters, Backspace and
// Enter to the combo box, which decides what they select.
class TComboEdit final : public QLineEdit {
 public:
  explicit TComboEdit(TComboBox* owner) : QLineEdit(owner), owner_(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (IsEnter(event)) {
      event->ignore();
      return;
    }
    if (event->key() == Qt::Key_Backspace) {
      {
        const TComboBox::OwnEdit own(*owner_);
        QLineEdit::keyPressEvent(event);
      }
      owner_->EditLeftNoSelection();
      return;
    }
    if (IsTypedCharacter(event)) {
      event->accept();
      owner_->TypeCharacter(event->text());
      return;
    }
    QLineEdit::keyPressEvent(event);
  }

 public:
  // Whether the field, not edited, shows other than its whole text: a short
  // name, or a text wider than the field.
  [[nodiscard]] bool Elided() const {
    return owner_->ShownText() != text() || fontMetrics().horizontalAdvance(text()) > TextArea().width();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The closed box shows the short name; a long one its start and its end
    // (a port's number sits at the end). While it is edited, the field
    // holds the full text and scrolls as usual.
    if (hasFocus() || !Elided()) {
      QLineEdit::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(QPalette::Base));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    const QRect area = TextArea();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, Fitted(owner_->ShownText(), area.width()));
  }

 private:
  // A name too wide for the field keeps its end: a server's ":4001" whole,
  // else a port's number; what comes before is cut in the middle.
  [[nodiscard]] QString Fitted(const QString& shown, int width) const {
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(shown) <= width) return shown;
    const qsizetype colon = shown.lastIndexOf(u':');
    if (colon > 0) {
      const QString end = shown.mid(colon);
      const int room = width - metrics.horizontalAdvance(end);
      if (room >= metrics.horizontalAdvance(QChar(0x2026))) {
        return metrics.elidedText(shown.left(colon), Qt::ElideRight, room) + end;
      }
    }
    return metrics.elidedText(shown, Qt::ElideMiddle, width);
  }

 protected:
 private:
  [[nodiscard]] QRect TextArea() const {
    // The line edit's own margin beside its text.
    constexpr int kMargin = 2;
    return contentsRect().marginsRemoved(textMargins()).adjusted(kMargin, 0, -kMargin, 0);
  }

  TComboBox* owner_;
};

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  edit_ = new TComboEdit(this);
  setLineEdit(edit_);
  setItemDelegate(new ItemDelegate(0, this));
  connect(edit_, &QLineEdit::textChanged, this, &TComboBox::UpdateToolTip);
  // Completion and the choice of an item are ours alone: no completer, no
  // new items, and the end of an edit (Enter, leaving the field) selects
  // nothing by itself.
  setCompleter(nullptr);
  setInsertPolicy(QComboBox::NoInsert);
  disconnect(edit_, &QLineEdit::editingFinished, this, nullptr);
  disconnect(edit_, &QLineEdit::returnPressed, this, nullptr);
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (own_edits_ == 0) OtherEdit(text);
  });
  connect(this, &QComboBox::activated, this, &TComboBox::Picked);
}

void TComboBox::SetItems(const QStringList& items) {
  const QSignalBlocker blocker(this);
  clear();
  addItems(items);
  item_index_ = -1;
  setCurrentIndex(-1);
}

QStringList TComboBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << itemText(i);
  return items;
}

void TComboBox::SetItemIndex(int index) {
  const QSignalBlocker blocker(this);
  setCurrentIndex(index);
  item_index_ = currentIndex();
}

void TComboBox::SetItemHeight(int height) { setItemDelegate(new ItemDelegate(height, this)); }

QString TComboBox::RowText(const QString& text, const QString& description) {
  if (description.isEmpty()) return text;
  return text + QStringLiteral("   ") + description;
}

void TComboBox::SetRows(const std::vector<ComboRow>& rows, const QStringList& kept) {
  const QString chosen = item_index_ >= 0 ? itemText(item_index_) : QString();
  const QString typed = edit_->text();
  const int cursor = edit_->cursorPosition();
  const bool had_selection = edit_->hasSelectedText();
  const int selection_start = edit_->selectionStart();
  const int selection_length = static_cast<int>(edit_->selectedText().size());
  const auto wanted_at = [&rows](const QString& text) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&text](const ComboRow& row) { return row.text == text; });
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
  };
  {
    const QSignalBlocker blocker(this);
    // Rows that go: never the chosen one, nor one the caller keeps; those
    // stay, with nothing left to say about them.
    for (int i = count() - 1; i >= 0; --i) {
      const QString text = itemText(i);
      if (wanted_at(text) >= 0) continue;
      if (text != chosen && !kept.contains(text)) {
        removeItem(i);
      } else {
        setItemData(i, QString(), kDescriptionRole);
        setItemData(i, QString(), Qt::AccessibleDescriptionRole);
        setItemData(i, text, Qt::ToolTipRole);
      }
    }
    // Rows that come, each after the row before it in `rows`; the rows that
    // stay keep their places, so nothing moves under the user's pointer.
    int after = -1;
    for (const ComboRow& row : rows) {
      int at = findText(row.text, Qt::MatchExactly | Qt::MatchCaseSensitive);
      if (at < 0) {
        at = after + 1;
        insertItem(at, row.text);
      }
      setItemData(at, row.description, kDescriptionRole);
      // Screen readers hear what the list draws beside the name.
      setItemData(at, row.description, Qt::AccessibleDescriptionRole);
      setItemData(at, RowText(row.text, row.description), Qt::ToolTipRole);
      after = at;
    }
    item_index_ = chosen.isEmpty() ? -1 : findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Qt moves the current row with the rows around it; the edit field's
    // text, cursor and selection stay as the user left them.
    if (edit_->text() != typed) edit_->setText(typed);
    if (had_selection) {
      edit_->setSelection(selection_start, selection_length);
    } else {
      edit_->setCursorPosition(cursor);
    }
  }
  UpdateToolTip();
}

QString TComboBox::DescriptionOf(int index) const { return itemData(index, kDescriptionRole).toString(); }

void TComboBox::SetShortNames(QHash<QString, QString> names) {
  short_names_ = std::move(names);
  UpdateToolTip();
  edit_->update();
}

QString TComboBox::ShownText() const { return short_names_.value(edit_->text(), edit_->text()); }

void TComboBox::showPopup() {
  // As wide as the longest row, the box itself staying as declared.
  const int rows_width =
      view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + view()->verticalScrollBar()->sizeHint().width();
  view()->setMinimumWidth(std::max(width(), rows_width));
  QComboBox::showPopup();
}

void TComboBox::SetStyleDpi(int dpi) { style_dpi_ = std::max(0, dpi); }

int TComboBox::metric(PaintDeviceMetric metric) const {
  // The style reads the density from the font, which takes it from here.
  if (style_dpi_ > 0 && (metric == PdmDpiX || metric == PdmDpiY)) return style_dpi_;
  return QComboBox::metric(metric);
}

void TComboBox::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  UpdateToolTip();
}

void TComboBox::UpdateToolTip() {
  // The full name where the box can show only part of it.
  setToolTip(edit_->Elided() ? edit_->text() : QString());
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
  if (IsEnter(event)) {
    event->ignore();
    return;
  }
  QComboBox::keyPressEvent(event);
}

void TComboBox::TypeCharacter(const QString& typed) {
  const QString head = edit_->hasSelectedText() ? edit_->text().left(edit_->selectionStart()) : edit_->text();
  const QString key = head + typed;
  int match = -1;
  for (int i = 0; i < count() && match < 0; ++i) {
    if (itemText(i).startsWith(key, Qt::CaseInsensitive)) match = i;
  }
  if (match < 0) {
    {
      const OwnEdit own(*this);
      edit_->insert(typed);
    }
    EditLeftNoSelection();
    return;
  }
  const QString shown = key + itemText(match).mid(key.size());
  {
    const QSignalBlocker blocker(this);
    setCurrentIndex(match);
  }
  edit_->setText(shown);
  edit_->setSelection(static_cast<int>(key.size()), static_cast<int>(shown.size() - key.size()));
  Select(match, false);
}

void TComboBox::EditLeftNoSelection() { Select(-1, true); }

void TComboBox::OtherEdit(const QString& text) {
  // An edit that leaves exactly an item's text selects that item.
  int match = -1;
  for (int i = 0; i < count() && match < 0; ++i) {
    if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) match = i;
  }
  Select(match, false);
}

void TComboBox::Picked(int index) { Select(index, false); }

void TComboBox::Select(int index, bool report) {
  const bool changed = index != item_index_;
  item_index_ = index;
  if (changed || report) emit Change();
}

}  // namespace kalimbor::window
