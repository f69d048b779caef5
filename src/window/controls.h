// The window's standard controls: thin Qt widgets that behave as the
// program's users expect of them (an 8-bit edit box, buttons that Enter
// clicks, a combo box with type-ahead completion). Each reports its one
// event through a Qt signal that the window builder binds to a handler.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QValidator>

#include <string>
#include <utility>
#include <vector>

#include "ports/port_rows.h"

namespace kalimbor::window {

class TButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TButton(QWidget* parent);

  void SetCaption(const QString& caption) { setText(caption); }
  [[nodiscard]] QString Caption() const { return text(); }
  // Disabling the focused button leaves the focus with the window itself,
  // not with the next control.
  void SetEnabled(bool enabled);

 protected:
  // Enter clicks the focused button like Space does.
  void keyPressEvent(QKeyEvent* event) override;
};

// What an edit changed of what was typed or pasted: cut at the limit (or a
// keystroke refused there), and the characters that became "?".
struct EditAdjustment {
  bool cut = false;
  QStringList replaced;  // each once, in the order they came
  [[nodiscard]] bool None() const { return !cut && replaced.isEmpty(); }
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
  // What the box holds of `text`: normalized, and "?" for what the code
  // page cannot hold (HeldText, the rule a script's text follows too).
  static QString Held(const QString& text);
  // 0: no limit.
  void SetMaxLength(int length) { max_length_ = length; }
  [[nodiscard]] int MaxLength() const { return max_length_; }
  // What the last validation changed, and forgets it.
  EditAdjustment TakeAdjustment() const { return std::exchange(adjustment_, {}); }

 private:
  int max_length_ = 0;
  // What the box held after the last edit, to tell what an edit put in.
  mutable QString accepted_;
  mutable EditAdjustment adjustment_;
};

class TEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TEdit(QWidget* parent);

  [[nodiscard]] QString Text() const { return text(); }
  // The text as an 8-bit edit box delivers it: windows-1250 bytes.
  [[nodiscard]] std::string AnsiText() const;
  // The most characters the box holds, counted as they are held.
  void SetMaxLength(int length) { validator_->SetMaxLength(length); }
  [[nodiscard]] int MaxLength() const { return validator_->MaxLength(); }

 signals:
  // Every change of the text once the control is built.
  void Change();
  // After each edit: what it changed of what was typed or pasted (nothing,
  // mostly). A keystroke refused at the limit is an edit that was cut.
  void Adjusted(const kalimbor::window::EditAdjustment& adjustment);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Cp1250Validator* validator_;
  QString reported_;  // the text the last Change reported
};

class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent);

  // With AutoSize the label takes the size of its text, growing to the right.
  void SetCaption(const QString& caption);
  [[nodiscard]] QString Caption() const { return text(); }
  void SetAutoSize(bool auto_size);

 private:
  bool auto_size_ = true;
};

class TComboEdit;

// A row of a drop-down list: the item's text, and what it names.
struct ComboRow {
  QString text;
  QString description;
  bool operator==(const ComboRow&) const = default;
};

// An editable drop-down list. ItemIndex is the selected item or -1; it
// follows the user's picks and the type-ahead completion, not every edit.
class TComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TComboBox(QWidget* parent);

  void SetItems(const QStringList& items);
  [[nodiscard]] QStringList Items() const;
  [[nodiscard]] int ItemIndex() const { return item_index_; }
  // Selects `index` (or none with -1) and shows its text; reports nothing.
  void SetItemIndex(int index);
  void SetItemHeight(int height);

  // The rows become `rows`, in their order. The selected row stays, and so
  // does each row named in `kept`, even when `rows` lacks them; rows that
  // stay keep their places, and the edit field keeps its text. Reports
  // nothing.
  void SetRows(const std::vector<ComboRow>& rows, const QStringList& kept = {});
  [[nodiscard]] QString DescriptionOf(int index) const;
  // What the closed box shows of an item's text, in place of the text
  // itself; a text without one shows as it is. The edit field, and the item
  // that is opened, keep the full text. Reports nothing.
  void SetShortNames(QHash<QString, QString> names);
  // What the closed box shows now: the short name of the text in the edit
  // field, or that text.
  [[nodiscard]] QString ShownText() const;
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
};

}  // namespace kalimbor::window
