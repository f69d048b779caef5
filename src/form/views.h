// What the form model asks of the controls, and of the window around them,
// whatever toolkit draws them: each front end (Qt's widgets on Linux, a
// Win32 window's controls) implements these thinly, and every decision
// stays with the model. Texts are UTF-8; a view converts them to what its
// toolkit holds (UTF-16 for Qt and Win32).
//
// The front end owns its views; the model holds them without owning them
// and is told before they go (TForm1::DetachViews). A view tells the model
// of what the user did through the events the model registers; the event a
// declaration binds to a handler (a click, a change) is the front end's
// builder's to bind (TForm1::FindHandler, TForm1::Dispatch).
//
// User-interface thread throughout.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::form {

// Any control the model knows; what a handler is told it was raised by.
class View {
 public:
  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  virtual ~View() = default;
};

class ButtonView : public View {
 public:
  virtual void SetCaption(std::string_view caption) = 0;
  [[nodiscard]] virtual std::string Caption() const = 0;
  // Disabling the focused button leaves the focus with the window itself,
  // not with the next control.
  virtual void SetEnabled(bool enabled) = 0;
  [[nodiscard]] virtual bool Enabled() const = 0;
};

// Where a text too wide for a label is cut: its end, or its middle.
enum class Elide { kRight, kMiddle };

class LabelView : public View {
 public:
  // A label declared with AutoSize takes the size of its text.
  virtual void SetCaption(std::string_view caption) = 0;
  [[nodiscard]] virtual std::string Caption() const = 0;
  virtual void SetToolTip(std::string_view text) = 0;
  // What assistive technology reads; a change of either is announced.
  virtual void SetAccessibleName(std::string_view name) = 0;
  virtual void SetAccessibleDescription(std::string_view description) = 0;
  // `text` as one line of the label shows it, cut with "…" (U+2026) where
  // it is wider than the label, by the label's own font and width.
  [[nodiscard]] virtual std::string Elided(std::string_view text, Elide where) const = 0;
};

// What an edit changed of what was typed or pasted: cut at the limit (or a
// keystroke refused there), and the characters that became "?", each once,
// in the order they came (display::Edit reports them).
struct EditAdjustment {
  bool cut = false;
  std::vector<std::string> replaced;
  [[nodiscard]] bool None() const { return !cut && replaced.empty(); }
  bool operator==(const EditAdjustment&) const = default;
};

// An item of the edit box's context menu, after the box's own.
struct MenuItem {
  enum class Kind { kSeparator, kSection, kAction };
  Kind kind = Kind::kAction;
  // Its text; "&" marks the key that picks an action, "&&" is an "&".
  std::string text;
  std::string name;  // an action's name, for tests and assistive technology
  bool enabled = true;
  std::function<void()> chosen;  // an action's
};

// The edit box holds what an 8-bit box in windows-1250 can hold: every edit
// goes through display::Edit in the view (the box's validator), and what
// it changed comes back as an EditAdjustment.
class EditView : public View {
 public:
  // The text as the box holds it.
  [[nodiscard]] virtual std::string Text() const = 0;
  // Puts `text` in the box as a whole, through the box's rules, as an edit
  // that is no user's (no `edited` event, no offers).
  virtual void SetText(std::string_view text) = 0;
  // The most characters the box holds, counted as they are held; 0: none.
  [[nodiscard]] virtual int MaxLength() const = 0;
  virtual void SetAccessibleDescription(std::string_view description) = 0;

  // What the model hears of the box, besides its declared event.
  struct Events {
    // What an edit changed of what was typed or pasted (nothing, mostly),
    // after its declared change event when the text changed; told too of
    // an edit the rules took back whole and of a key refused at the limit.
    std::function<void(const EditAdjustment&)> adjusted;
  };
  virtual void Listen(Events events) = 0;

  // The texts at hand (texts sent before, saved messages), while they are
  // set up.
  struct TextsEvents {
    // The user edited the text (typed, pasted, deleted; not SetText),
    // told before the edit's change event: the rows the drop-down offers
    // for the text as the box now holds it, in their order. The view opens
    // the drop-down on them, and closes it when there are none.
    std::function<std::vector<std::string>(std::string_view text)> edited;
    // Up (true) or Down pressed alone while the drop-down is closed; the
    // view takes the key whatever the model does with it.
    std::function<void(bool up)> walk;
    // The items the context menu shows after the box's own, as it pops up.
    std::function<std::vector<MenuItem>()> menu;
  };
  // Empty events: the box is a plain box again (no drop-down, its own
  // keys, its own menu).
  virtual void ListenForTexts(TextsEvents events) = 0;
};

// A lamp: its lit or unlit image, and the words that say the same.
class LampView : public View {
 public:
  // Shows the lit or unlit image at once: painted before this returns,
  // inside the port's step. A change is announced to assistive technology
  // (the lamp is checked while lit).
  virtual void Show(bool lit) = 0;
  // The tooltip and the accessible name: "Port otvorený", "DSR vypnuté".
  virtual void SetWords(std::string_view words) = 0;
};

// A row of the port box: the name that is opened, and what it names.
struct PortBoxRow {
  std::string text;
  std::string description;
  bool operator==(const PortBoxRow&) const = default;
};

// An editable drop-down list of ports. ItemIndex is the selected item or
// -1; it follows the user's picks and the type-ahead (the view's), not
// every edit.
class PortBoxView : public View {
 public:
  [[nodiscard]] virtual int Count() const = 0;
  [[nodiscard]] virtual std::string ItemText(int index) const = 0;
  [[nodiscard]] virtual std::string DescriptionOf(int index) const = 0;
  [[nodiscard]] virtual int ItemIndex() const = 0;
  // Selects `index` (or none with -1) and shows its text; raises nothing.
  virtual void SetItemIndex(int index) = 0;
  // The rows become `rows`, in their order (MergedRows keeps those
  // that stay in theirs); the selected row stays selected by its text,
  // and the edit field keeps its text, cursor and selection. Raises
  // nothing.
  virtual void SetRows(const std::vector<PortBoxRow>& rows) = 0;
  // What the closed box shows of an item's text in its place; a text
  // without one shows as it is. Raises nothing.
  virtual void SetShortNames(std::map<std::string, std::string, std::less<>> names) = 0;
  // What the closed box shows now: the short name of the edit field's
  // text, or that text.
  [[nodiscard]] virtual std::string ShownText() const = 0;
  virtual void SetAccessibleDescription(std::string_view description) = 0;
  // Calls `first_paint` once, on the event loop, after the box has first
  // been painted.
  virtual void AfterFirstPaint(std::function<void()> first_paint) = 0;

  struct Events {
    // The selection changed, told after the declared change event's
    // handler has run.
    std::function<void()> changed;
  };
  virtual void Listen(Events events) = 0;
};

// A failure box: a stop icon, one button; every window of the program is
// blocked while it is open, and the focus returns after.
struct FailureBox {
  std::string caption;
  std::string text;
  // Below the text, smaller, one line for each of its lines (the port,
  // then how to fix it); empty for none.
  std::string details;
  std::string button;
  // Over the window that is active (a failure of a handler), or on its own
  // (one outside the event loop, before any window).
  bool over_window = true;
};

class FailureBoxView {
 public:
  FailureBoxView() = default;
  FailureBoxView(const FailureBoxView&) = delete;
  FailureBoxView& operator=(const FailureBoxView&) = delete;
  virtual ~FailureBoxView() = default;
  // Returns once the box is answered.
  virtual void Show(const FailureBox& box) = 0;
};

// The window as the model needs it around a step.
class StepHost {
 public:
  StepHost() = default;
  StepHost(const StepHost&) = delete;
  StepHost& operator=(const StepHost&) = delete;
  virtual ~StepHost() = default;

  // Runs `work` to its end on a thread of its own while this one paints
  // the window and serves its events, without the user's input; with no
  // thread to spare, on this one. The model calls it for an open that may
  // block (serial::TComPort::SetBlockingCall).
  virtual void ServeEventsDuring(const std::function<void()>& work) = 0;
  // Runs `later` on this thread once the event being handled is over.
  virtual void Post(std::function<void()> later) = 0;
  // Closes the window as a user's close does: the model is asked first
  // (TForm1::CloseQuery).
  virtual void Close() = 0;
  // Calls `requested` for each request to close the window that the
  // toolkit itself would lose while a modal box blocks it (Qt on X11 does);
  // asked once, at the model's first handler.
  virtual void WatchCloseRequests(std::function<void()> requested) = 0;
};

}  // namespace kalimbor::form
