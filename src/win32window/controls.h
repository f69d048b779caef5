// The window's standard controls on Win32, each the form model's view of
// its kind: a BUTTON, a STATIC label, an EDIT that keeps what an 8-bit box
// in windows-1250 holds (display::Edit on every change, as Qt's box), an
// editable COMBOBOX of ports with type-ahead and its rows' descriptions,
// and a lamp that paints the lamps' pixels. Thin: what they show and when
// is the model's. Texts go through the wide API only.
//
// User-interface thread throughout.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_check.h"
#include "form/led_types.h"
#include "form/views.h"

namespace kalimbor::win32window {

// The one tooltip window of the main window, with a tool for each control
// that has a text to show.
class ToolTips {
 public:
  explicit ToolTips(HWND owner);
  ToolTips(const ToolTips&) = delete;
  ToolTips& operator=(const ToolTips&) = delete;
  ~ToolTips();
  // `text` over `control`; empty: none.
  void Set(HWND control, std::wstring_view text);

 private:
  HWND owner_;
  HWND tips_ = nullptr;
  std::map<HWND, std::wstring> texts_;
};

// What the main window hands on to a control of the messages it gets.
class Control {
 public:
  explicit Control(HWND window) : window_(window) {}
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;
  [[nodiscard]] HWND Window() const { return window_; }
  // A WM_COMMAND notification from `from` (this control or a window of
  // its own); whether it was this control's.
  virtual bool Command(HWND /*from*/, WORD /*code*/) { return false; }
  virtual bool DrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
  // The window's font and scale changed (built, or a new DPI).
  virtual void Rescaled(HFONT /*font*/, double /*scale*/) {}
  // Where a failure that escapes what a control's own window procedure
  // calls goes (the model's events, out of memory): never across the
  // system's dispatch. Without one it is dropped.
  void SetFailureSink(std::function<void(std::exception_ptr)> sink) { sink_ = std::move(sink); }

 protected:
  // The failure being handled, to the sink. Inside a catch only.
  void Failed() const noexcept;

  HWND window_;

 private:
  std::function<void(std::exception_ptr)> sink_;
};

class Button final : public form::ButtonView, public Control {
 public:
  // Enter clicks the focused button as Space does.
  explicit Button(HWND window);
  ~Button() override;
  void SetCaption(std::string_view caption) override;
  [[nodiscard]] std::string Caption() const override;
  // Disabling the focused button leaves the focus with the window itself.
  void SetEnabled(bool enabled) override;
  [[nodiscard]] bool Enabled() const override;
  void OnClick(std::function<void()> clicked) { clicked_ = std::move(clicked); }
  bool Command(HWND from, WORD code) override;

 private:
  static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                   DWORD_PTR data);
  LRESULT Message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  std::function<void()> clicked_;
};

class Label final : public form::LabelView, public Control {
 public:
  Label(HWND window, bool auto_size, ToolTips& tips);
  void SetCaption(std::string_view caption) override;
  [[nodiscard]] std::string Caption() const override;
  void SetToolTip(std::string_view text) override;
  void SetAccessibleName(std::string_view name) override { accessible_name_ = name; }
  void SetAccessibleDescription(std::string_view description) override { accessible_description_ = description; }
  [[nodiscard]] std::string Elided(std::string_view text, form::Elide where) const override;
  void Rescaled(HFONT font, double scale) override;

 private:
  // With AutoSize, as large as its text in its font.
  void Fit();

  bool auto_size_;
  ToolTips& tips_;
  std::string accessible_name_;
  std::string accessible_description_;
};

class Lamp final : public form::LampView, public Control {
 public:
  // The lamps' window class, registered once.
  static const wchar_t* ClassName();
  Lamp(HWND window, form::TLedKind kind, ToolTips& tips);
  ~Lamp() override;
  void Show(bool lit) override;
  void SetWords(std::string_view words) override;
  // The images drawn at `scale` of the 96-dpi design.
  void Rescaled(HFONT font, double scale) override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Paint();

  form::TLedKind kind_;
  ToolTips& tips_;
  bool lit_ = false;
  int size_ = 0;
  std::vector<std::uint32_t> on_;
  std::vector<std::uint32_t> off_;
  base::ThreadCheck ui_thread_;
};

class OffersPopup;

class Edit final : public form::EditView, public Control {
 public:
  Edit(HWND window, int max_length);
  ~Edit() override;

  [[nodiscard]] std::string Text() const override;
  void SetText(std::string_view text) override;
  [[nodiscard]] int MaxLength() const override { return max_length_; }
  void SetAccessibleDescription(std::string_view description) override { accessible_description_ = description; }
  void Listen(Events events) override { events_ = std::move(events); }
  void ListenForTexts(TextsEvents events) override;
  // The declared change event.
  void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }
  bool Command(HWND from, WORD code) override;
  void Rescaled(HFONT font, double scale) override;

  // The drop-down of offers: open or not.
  [[nodiscard]] bool OffersOpen() const;

 private:
  friend class OffersPopup;
  static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                   DWORD_PTR data);
  LRESULT Message(UINT message, WPARAM wparam, LPARAM lparam);
  // The rule applied to what an edit left in the box, then its events;
  // `user`: typed, pasted or deleted, not set.
  void AfterEdit(bool user);
  void Report(const form::EditAdjustment& adjustment);
  // Whether a typed character finds room; refused, it is told.
  bool Typed(std::u16string_view typed);
  void ShowMenu(LPARAM at);
  void SetTextOwn(const std::wstring& text, std::size_t cursor);
  // An offer picked: the box holds it, as a text set.
  void Picked(const std::wstring& row);

  int max_length_;
  std::wstring accepted_;  // what the last edit left
  std::wstring reported_;  // the text the last change told
  int own_edits_ = 0;
  char16_t pending_high_ = 0;  // a surrogate typed, its pair to come
  Events events_;
  TextsEvents texts_;
  std::function<void()> changed_;
  std::unique_ptr<OffersPopup> offers_;
  std::string accessible_description_;
};

class PortBox final : public form::PortBoxView, public Control {
 public:
  PortBox(HWND window, ToolTips& tips);
  ~PortBox() override;

  [[nodiscard]] int Count() const override;
  [[nodiscard]] std::string ItemText(int index) const override;
  [[nodiscard]] std::string DescriptionOf(int index) const override;
  [[nodiscard]] int ItemIndex() const override { return item_index_; }
  void SetItemIndex(int index) override;
  void SetRows(const std::vector<form::PortBoxRow>& rows) override;
  void SetShortNames(std::map<std::string, std::string, std::less<>> names) override;
  [[nodiscard]] std::string ShownText() const override;
  void SetAccessibleDescription(std::string_view description) override { accessible_description_ = description; }
  void AfterFirstPaint(std::function<void()> first_paint) override { first_paint_ = std::move(first_paint); }
  void Listen(Events events) override { events_ = std::move(events); }

  void SetItems(const std::vector<std::string>& items);
  void SetEditText(std::string_view text);
  // The declared change event.
  void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }
  bool Command(HWND from, WORD code) override;
  bool DrawItem(const DRAWITEMSTRUCT& item) override;
  void Rescaled(HFONT font, double scale) override;
  // The rows' height as declared, at 96 dpi; 0: the font's.
  void SetItemHeight(int height) { item_height_ = height; }
  // The first paint is over: its call goes to the loop once.
  void Painted(const std::function<void(std::function<void()>)>& post);

 private:
  static LRESULT CALLBACK EditSubclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR data);
  LRESULT EditMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  [[nodiscard]] std::wstring ItemWide(int index) const;
  [[nodiscard]] std::wstring FieldText() const;
  // Whether the closed box shows other than its whole text: a short name,
  // or a text wider than the field; then it paints it itself.
  [[nodiscard]] bool ShowsOtherThanText() const;
  void PaintShort();
  void UpdateToolTip();
  void TypeCharacter(const std::wstring& typed);
  void Select(int index, bool report);

  ToolTips& tips_;
  HWND edit_ = nullptr;
  int item_index_ = -1;
  int own_edits_ = 0;
  int item_height_ = 0;
  double scale_ = 1.0;
  std::vector<std::wstring> descriptions_;
  std::map<std::wstring, std::wstring> short_names_;
  Events events_;
  std::function<void()> changed_;
  std::function<void()> first_paint_;
  std::string accessible_description_;
};

}  // namespace kalimbor::win32window
