// The window's standard controls: thin Qt widgets that behave as the
// program's users expect of them (an 8-bit edit box, buttons that Enter
// clicks, a combo box with type-ahead completion), each the form model's
// view of its kind. Each reports its declared event through a Qt signal
// that the builder binds to a handler of the model; what the model hears
// besides goes through the view's events.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QValidator>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form/views.h"

class QAbstractItemView;
class QCompleter;
class QMenu;
class QStringListModel;

namespace kalimbor::window {

// UTF-8 as Qt holds text, and back.
QString FromUtf8(std::string_view text);

class TButton : public QPushButton, public form::ButtonView {
  Q_OBJECT
 public:
  explicit TButton(QWidget* parent);

  void SetCaption(std::string_view caption) override { setText(FromUtf8(caption)); }
  [[nodiscard]] std::string Caption() const override { return text().toStdString(); }
  // Disabling the focused button leaves the focus with the window itself,
  // not with the next control.
  void SetEnabled(bool enabled) override;
  [[nodiscard]] bool Enabled() const override { return isEnabled(); }

 protected:
  // Enter clicks the focused button like Space does.
  void keyPressEvent(QKeyEvent* event) override;
};

// Keeps what an 8-bit edit box in windows-1250 can hold: the text in
// Unicode normalization form C, so a decomposed letter ("e" and a combining
// acute) is the one character it looks like; every other character that the
// code page cannot hold turns into "?" as it enters, U+0000 never enters.
// The length limit counts what the box then holds, one character a byte of
// the frame: an insertion is cut to what fits, and one with no room is
// refused. The rules are display::Edit()'s, which a Win32 edit box follows
// too; this is Qt's side of them. A text the validator has to change cannot
// be undone (Qt starts its undo history afresh then).
class Cp1250Validator : public QValidator {
  Q_OBJECT
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
  // 0: no limit.
  void SetMaxLength(int length) { max_length_ = length; }
  [[nodiscard]] int MaxLength() const { return max_length_; }
  // What the last validation changed, and forgets it.
  form::EditAdjustment TakeAdjustment() const { return std::exchange(adjustment_, {}); }

 private:
  int max_length_ = 0;
  // What the box held after the last edit, to tell what an edit put in.
  mutable QString accepted_;
  mutable form::EditAdjustment adjustment_;
};

class TEdit : public QLineEdit, public form::EditView {
  Q_OBJECT
 public:
  explicit TEdit(QWidget* parent);
  ~TEdit() override;
  TEdit(const TEdit&) = delete;
  TEdit& operator=(const TEdit&) = delete;

  // form::EditView
  [[nodiscard]] std::string Text() const override { return text().toStdString(); }
  void SetText(std::string_view text) override { setText(FromUtf8(text)); }
  [[nodiscard]] int MaxLength() const override { return validator_->MaxLength(); }
  void SetAccessibleDescription(std::string_view description) override {
    setAccessibleDescription(FromUtf8(description));
  }
  void Listen(Events events) override { events_ = std::move(events); }
  void ListenForTexts(TextsEvents events) override;

  // The most characters the box holds, counted as they are held.
  void SetMaxLength(int length) { validator_->SetMaxLength(length); }

  // The drop-down of offers: open or not, its rows (while it is open or
  // was last open), and its list (tests pick from it as a user would).
  [[nodiscard]] bool OffersOpen() const;
  [[nodiscard]] QStringList OfferRows() const;
  [[nodiscard]] QAbstractItemView* OfferList() const;
  // The context menu as the box pops it up now: Qt's own items, then the
  // texts at hand's; deleted when it closes.
  QMenu* MakeMenu();

 signals:
  // Every change of the text once the control is built.
  void Change();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Adjusted(const form::EditAdjustment& adjustment);
  void SetUpOffers();

  Cp1250Validator* validator_;
  QString reported_;  // the text the last Change reported
  Events events_;
  TextsEvents texts_;
  // The drop-down of offers while the texts at hand are set up: the rows
  // are the model's, in its order.
  QPointer<QStringListModel> offer_rows_;
  // The box's own child: setCompleter(nullptr) deletes it.
  QPointer<QCompleter> completer_;
  QPointer<QMenu> menu_;  // the context menu while it is open
};

class TLabel : public QLabel, public form::LabelView {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent);

  // With AutoSize the label takes the size of its text, growing to the right.
  void SetCaption(std::string_view caption) override;
  [[nodiscard]] std::string Caption() const override { return text().toStdString(); }
  void SetToolTip(std::string_view text) override { setToolTip(FromUtf8(text)); }
  void SetAccessibleName(std::string_view name) override { setAccessibleName(FromUtf8(name)); }
  void SetAccessibleDescription(std::string_view description) override {
    setAccessibleDescription(FromUtf8(description));
  }
  [[nodiscard]] std::string Elided(std::string_view text, form::Elide where) const override;
  void SetAutoSize(bool auto_size);

 private:
  bool auto_size_ = true;
};

class TComboEdit;

// An editable drop-down list. ItemIndex is the selected item or -1; it
// follows the user's picks and the type-ahead completion, not every edit.
class TComboBox : public QComboBox, public form::PortBoxView {
  Q_OBJECT
 public:
  explicit TComboBox(QWidget* parent);

  void SetItems(const QStringList& items);
  [[nodiscard]] QStringList Items() const;
  void SetItemHeight(int height);

  // form::PortBoxView
  [[nodiscard]] int Count() const override { return count(); }
  [[nodiscard]] std::string ItemText(int index) const override { return itemText(index).toStdString(); }
  [[nodiscard]] std::string DescriptionOf(int index) const override;
  [[nodiscard]] int ItemIndex() const override { return item_index_; }
  void SetItemIndex(int index) override;
  void SetRows(const std::vector<form::PortBoxRow>& rows) override;
  void SetShortNames(std::map<std::string, std::string, std::less<>> names) override;
  [[nodiscard]] std::string ShownText() const override { return Shown().toStdString(); }
  void SetAccessibleDescription(std::string_view description) override {
    setAccessibleDescription(FromUtf8(description));
  }
  void AfterFirstPaint(std::function<void()> first_paint) override;
  void Listen(Events events) override;

  // What the closed box shows now: the short name of the text in the edit
  // field, or that text.
  [[nodiscard]] QString Shown() const;
  // A row as the drop-down list shows it.
  static QString RowText(const QString& text, const QString& description);
  static constexpr int kDescriptionRole = Qt::UserRole + 1;

  void showPopup() override;

  // The density, in dots per inch, that the style draws the box's own parts
  // for (the arrow, the frame); 0 for the screen's. Set where the window is
  // laid out smaller than the screen's density asks (a screen too small
  // for it), so that those parts shrink with the layout and leave the text
  // its room. Set before the box's font.
  void SetStyleDpi(int dpi);

 signals:
  // The selection changed: another item was picked or completed, or an
  // edit left no item selected.
  void Change();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  [[nodiscard]] int metric(PaintDeviceMetric metric) const override;

 private:
  friend class TComboEdit;
  void UpdateToolTip();
  // Marks an edit of our own, so it is not taken for one of the others
  // (paste, Delete, undo) that the edit field reports.
  class OwnEdit {
   public:
    explicit OwnEdit(TComboBox& combo) : combo_(combo) { ++combo_.own_edits_; }
    OwnEdit(const OwnEdit&) = delete;
    OwnEdit& operator=(const OwnEdit&) = delete;
    ~OwnEdit() { --combo_.own_edits_; }

   private:
    TComboBox& combo_;
  };
  // Type-ahead: the text in front of the highlight plus `typed`, looked up
  // as the beginning of an item (case ignored, first in list order).
  void TypeCharacter(const QString& typed);
  void EditLeftNoSelection();
  void OtherEdit(const QString& text);
  void Picked(int index);
  void Select(int index, bool report);

  TComboEdit* edit_ = nullptr;
  int item_index_ = -1;
  int own_edits_ = 0;
  int style_dpi_ = 0;
  QHash<QString, QString> short_names_;
  Events events_;
  bool listening_ = false;
  std::function<void()> first_paint_;
};

}  // namespace kalimbor::window
