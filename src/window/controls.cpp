#include "window/controls.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>

#include "display/edit_text.h"
#include "form/port_list.h"

namespace kalimbor::window {

namespace {

// Rows the drop-down of offers shows at once; more scroll.
constexpr int kVisibleOffers = 8;

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

bool IsPlainKey(const QKeyEvent* event) { return (event->modifiers() & ~Qt::KeypadModifier) == 0; }

// A key that types text, as opposed to a shortcut or an editing key.
bool IsTypedCharacter(const QKeyEvent* event) {
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint() &&
         (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) == 0;
}

std::u16string_view Utf16(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QStringList ToQt(const std::vector<std::string>& texts) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts) list.append(QString::fromStdString(text));
  return list;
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

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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
  if (IsEnter(event) && IsPlainKey(event)) {
    event->accept();
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

QValidator::State Cp1250Validator::validate(QString& input, int& pos) const {
  // A position past the end (or below 0, as QString::left() takes it)
  // stands behind the whole text.
  display::EditedText edited =
      display::Edit(Utf16(accepted_), Utf16(input), static_cast<std::size_t>(pos), max_length_);
  // Kept until the edit's change of text takes it: Qt validates the text
  // it was given back once more.
  for (const std::u16string& character : edited.replaced) {
    std::string replaced = QString::fromStdU16String(character).toStdString();
    if (std::find(adjustment_.replaced.begin(), adjustment_.replaced.end(), replaced) == adjustment_.replaced.end()) {
      adjustment_.replaced.push_back(std::move(replaced));
    }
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

TEdit::TEdit(QWidget* parent) : QLineEdit(parent), validator_(new Cp1250Validator(this)) {
  setValidator(validator_);
  // An edit that the validator takes back still reports a change of text;
  // only a real one is a change.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
    const form::EditAdjustment adjustment = validator_->TakeAdjustment();
    if (text == reported_) {
      // Taken back whole (a paste with no room left): still worth a word.
      if (!adjustment.None()) Adjusted(adjustment);
      return;
    }
    reported_ = text;
    emit Change();
    Adjusted(adjustment);
  });
  // Before the box asks the completer to show what fits: the box emits
  // textEdited first.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!texts_.edited) return;
    const QStringList rows = ToQt(texts_.edited(text.toStdString()));
    if (offer_rows_ != nullptr) offer_rows_->setStringList(rows);
  });
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { MakeMenu()->popup(mapToGlobal(at)); });
}

TEdit::~TEdit() { delete menu_; }

void TEdit::Adjusted(const form::EditAdjustment& adjustment) {
  if (events_.adjusted) events_.adjusted(adjustment);
}

void TEdit::ListenForTexts(TextsEvents events) {
  texts_ = std::move(events);
  const bool on = texts_.edited || texts_.walk || texts_.menu;
  // No menu outlives what its items call.
  delete menu_;
  if (on && completer_ == nullptr) {
    SetUpOffers();
  } else if (!on && completer_ != nullptr) {
    if (completer() == completer_) setCompleter(nullptr);
    delete completer_;
    delete offer_rows_;
  }
  setContextMenuPolicy(on ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
}

void TEdit::SetUpOffers() {
  offer_rows_ = new QStringListModel(this);
  completer_ = new QCompleter(offer_rows_, this);
  // The rows are the model's, in its order: the completer neither filters
  // nor sorts them. It still marks the first row that begins with the text
  // (case ignored) as current, which is the first row when one does.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  completer_->setMaxVisibleItems(kVisibleOffers);
  QAbstractItemView* list = completer_->popup();
  list->setObjectName(QStringLiteral("TextOffers"));
  list->setFont(font());
  setCompleter(completer_);
}

bool TEdit::OffersOpen() const { return completer_ != nullptr && completer_->popup()->isVisible(); }

QStringList TEdit::OfferRows() const { return offer_rows_ != nullptr ? offer_rows_->stringList() : QStringList(); }

QAbstractItemView* TEdit::OfferList() const { return completer_ != nullptr ? completer_->popup() : nullptr; }

QMenu* TEdit::MakeMenu() {
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const std::vector<form::MenuItem> items = texts_.menu ? texts_.menu() : std::vector<form::MenuItem>();
  for (const form::MenuItem& item : items) {
    switch (item.kind) {
      case form::MenuItem::Kind::kSeparator:
        menu->addSeparator();
        break;
      case form::MenuItem::Kind::kSection:
        menu->addSection(QString::fromStdString(item.text));
        break;
      case form::MenuItem::Kind::kAction: {
        QAction* action = menu->addAction(QString::fromStdString(item.text));
        if (!item.name.empty()) action->setObjectName(QString::fromStdString(item.name));
        action->setEnabled(item.enabled);
        if (item.chosen) QObject::connect(action, &QAction::triggered, menu, [chosen = item.chosen] { chosen(); });
        break;
      }
    }
  }
  menu_ = menu;
  return menu;
}

void TEdit::keyPressEvent(QKeyEvent* event) {
  // Up and Down walk the texts sent, whether or not there is a text to go
  // to: the box would open the drop-down for them.
  if (texts_.walk && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && IsPlainKey(event) &&
      !OffersOpen()) {
    event->accept();
    texts_.walk(event->key() == Qt::Key_Up);
    return;
  }
  // A typed character with no room left is refused before it reaches the
  // text, which keeps the undo history whole.
  if (MaxLength() > 0 && IsTypedCharacter(event) && !hasSelectedText()) {
    if (!display::TypingFits(Utf16(text()), static_cast<std::size_t>(cursorPosition()), Utf16(event->text()),
                             MaxLength())) {
      event->accept();
      Adjusted({.cut = true});
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetCaption(std::string_view caption) {
  setText(FromUtf8(caption));
  if (auto_size_) resize(sizeHint());
}

void TLabel::SetAutoSize(bool auto_size) {
  auto_size_ = auto_size;
  if (auto_size_) resize(sizeHint());
}

std::string TLabel::Elided(std::string_view text, form::Elide where) const {
  return fontMetrics()
      .elidedText(FromUtf8(text), where == form::Elide::kRight ? Qt::ElideRight : Qt::ElideMiddle, width())
      .toStdString();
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
    return owner_->Shown() != text() || fontMetrics().horizontalAdvance(text()) > TextArea().width();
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
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, Fitted(owner_->Shown(), area.width()));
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
  return QString::fromStdString(form::PortRowText(text.toStdString(), description.toStdString()));
}

std::string TComboBox::DescriptionOf(int index) const {
  return itemData(index, kDescriptionRole).toString().toStdString();
}

void TComboBox::SetRows(const std::vector<form::PortBoxRow>& rows) {
  const QString chosen = item_index_ >= 0 ? itemText(item_index_) : QString();
  const QString typed = edit_->text();
  const int cursor = edit_->cursorPosition();
  const bool had_selection = edit_->hasSelectedText();
  const int selection_start = edit_->selectionStart();
  const int selection_length = static_cast<int>(edit_->selectedText().size());
  {
    const QSignalBlocker blocker(this);
    // Rows that go; those that stay are in `rows` in the order they have.
    for (int i = count() - 1; i >= 0; --i) {
      const std::string text = itemText(i).toStdString();
      if (std::none_of(rows.begin(), rows.end(), [&text](const form::PortBoxRow& row) { return row.text == text; })) {
        removeItem(i);
      }
    }
    // Rows that come, each at its place; the rows that stay keep theirs.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      const form::PortBoxRow& row = rows[static_cast<std::size_t>(i)];
      const QString text = QString::fromStdString(row.text);
      if (i >= count() || itemText(i) != text) insertItem(i, text);
      const QString description = QString::fromStdString(row.description);
      setItemData(i, description, kDescriptionRole);
      // Screen readers hear what the list draws beside the name.
      setItemData(i, description, Qt::AccessibleDescriptionRole);
      setItemData(i, RowText(text, description), Qt::ToolTipRole);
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

void TComboBox::SetShortNames(std::map<std::string, std::string, std::less<>> names) {
  short_names_.clear();
  for (const auto& [name, shown] : names)
    short_names_.insert(QString::fromStdString(name), QString::fromStdString(shown));
  UpdateToolTip();
  edit_->update();
}

QString TComboBox::Shown() const { return short_names_.value(edit_->text(), edit_->text()); }

void TComboBox::AfterFirstPaint(std::function<void()> first_paint) { first_paint_ = std::move(first_paint); }

void TComboBox::Listen(Events events) {
  events_ = std::move(events);
  // Connected now, after the builder bound the declared handler: the
  // model hears of a change once that handler has run.
  if (!std::exchange(listening_, true)) {
    connect(this, &TComboBox::Change, this, [this] {
      if (events_.changed) events_.changed();
    });
  }
}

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

void TComboBox::paintEvent(QPaintEvent* event) {
  QComboBox::paintEvent(event);
  // Queued: the paint itself goes first.
  if (first_paint_) QTimer::singleShot(0, this, std::exchange(first_paint_, {}));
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
