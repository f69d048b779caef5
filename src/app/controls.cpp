#include "app/controls.h"

#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <algorithm>
#include <string_view>

#include "wire/codepage.h"

namespace kalimbor::app {

namespace {

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

// A key that types text, as opposed to a shortcut or an editing key.
bool IsTypedCharacter(const QKeyEvent* event) {
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint() &&
         (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) == 0;
}

std::u16string_view Utf16(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

class ItemHeightDelegate final : public QStyledItemDelegate {
 public:
  ItemHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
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

QValidator::State Cp1250Validator::validate(QString& input, int& pos) const {
  const auto held = [](const QString& text) {
    return QString::fromStdU16String(wire::Cp1250Representable(Utf16(text.normalized(QString::NormalizationForm_C))));
  };
  QString kept = held(input);
  // The cursor stays behind the same characters.
  int cursor = std::min(static_cast<int>(held(input.left(pos)).size()), static_cast<int>(kept.size()));
  if (max_length_ > 0 && kept.size() > max_length_) {
    // What the edit put between the unchanged head and tail is cut to fit.
    const qsizetype shorter = std::min(kept.size(), accepted_.size());
    qsizetype head = 0;
    while (head < shorter && kept.at(head) == accepted_.at(head)) ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && kept.at(kept.size() - 1 - tail) == accepted_.at(accepted_.size() - 1 - tail)) {
      ++tail;
    }
    const qsizetype room = std::max<qsizetype>(0, max_length_ - head - tail);
    kept = kept.left(head) + kept.mid(head, room) + kept.right(tail);
    cursor = static_cast<int>(head + room);
    // No room at all: the edit is refused, and the box reports no change.
    if (kept == accepted_) return Invalid;
    kept.truncate(max_length_);
  }
  if (input != kept) input = kept;
  pos = cursor;
  accepted_ = kept;
  return Acceptable;
}

std::string TEdit::AnsiText() const { return wire::EncodeCp1250(Utf16(text())); }

TEdit::TEdit(QWidget* parent) : QLineEdit(parent), validator_(new Cp1250Validator(this)) {
  setValidator(validator_);
  connect(this, &QLineEdit::textChanged, this, &TEdit::Change);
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

 private:
  TComboBox* owner_;
};

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  edit_ = new TComboEdit(this);
  setLineEdit(edit_);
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

void TComboBox::SetItemHeight(int height) { setItemDelegate(new ItemHeightDelegate(height, this)); }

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

}  // namespace kalimbor::app
