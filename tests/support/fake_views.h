// Fake views of the form model, and a fake front end that builds them from
// a declaration as a toolkit's builder does, with the declared events bound
// to the model's handlers: the window's behaviour driven without Qt and
// without a display. Each fake holds what the model set, so that a test
// reads it, and raises what a user does as the toolkit would. The edit box
// keeps its text by display::Edit, as the real boxes do.
//
// The test's (user-interface) thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/poll_loop.h"
#include "form/form1.h"
#include "form/form_declaration.h"
#include "form/main_window.h"
#include "form/views.h"

namespace kalimbor::testing {

class FakeButton final : public form::ButtonView {
 public:
  void SetCaption(std::string_view text) override { caption = text; }
  [[nodiscard]] std::string Caption() const override { return caption; }
  void SetEnabled(bool on) override { enabled = on; }
  [[nodiscard]] bool Enabled() const override { return enabled; }
  // A click as a user makes it: a disabled button takes none.
  void Click() const;

  std::string caption;
  bool enabled = true;
  std::function<void()> clicked;  // the declared event
};

class FakeLabel final : public form::LabelView {
 public:
  void SetCaption(std::string_view text) override { caption = text; }
  [[nodiscard]] std::string Caption() const override { return caption; }
  void SetToolTip(std::string_view text) override { tool_tip = text; }
  void SetAccessibleName(std::string_view text) override { accessible_name = text; }
  void SetAccessibleDescription(std::string_view text) override { accessible_description = text; }
  // A line wider than `width` characters is cut with "…"; 0: none is.
  [[nodiscard]] std::string Elided(std::string_view text, form::Elide where) const override;

  std::string caption;
  std::string tool_tip;
  std::string accessible_name;
  std::string accessible_description;
  std::size_t width = 0;
};

class FakeEdit final : public form::EditView {
 public:
  [[nodiscard]] std::string Text() const override { return text; }
  // As Qt's and Win32's boxes do: the box's rules (display::Edit) with the
  // cursor at the end; a change raises the declared event, then the model
  // hears what the edit changed.
  void SetText(std::string_view edited) override;
  [[nodiscard]] int MaxLength() const override { return max_length; }
  void SetAccessibleDescription(std::string_view description) override { accessible_description = description; }
  void Listen(Events heard) override { events = std::move(heard); }
  void ListenForTexts(TextsEvents heard) override { texts = std::move(heard); }

  // The user puts `text` in place of what the box holds (selects all and
  // types or pastes it): as SetText, then the drop-down offers for it.
  void UserEdit(std::string_view edited);
  // A character typed at the end; refused when there is no room left.
  void Type(std::string_view character);
  // Up (true) or Down pressed, with the drop-down closed: the box takes it
  // only while the texts at hand are set up.
  void Key(bool up) const;
  // The context menu's items after the box's own, as it pops up now.
  [[nodiscard]] std::vector<form::MenuItem> Menu() const;
  // Chooses the menu's item named `name`; false when there is none or it is
  // disabled.
  bool Choose(const std::string& name) const;
  // The text as the 8-bit box delivers it: windows-1250 bytes.
  [[nodiscard]] std::string AnsiText() const;

  std::string text;
  int max_length = 0;
  std::string accessible_description;
  std::vector<std::string> offers;  // what the drop-down offers since the last edit
  Events events;
  TextsEvents texts;
  std::function<void()> changed;  // the declared event

 private:
  void Take(std::string_view edited, bool by_user);
};

class FakeLamp final : public form::LampView {
 public:
  void Show(bool on) override;
  void SetWords(std::string_view text) override { words = text; }

  bool lit = false;
  std::string words;
  // Told of each new look as it is shown.
  std::function<void(bool lit)> shown;
};

class FakePortBox final : public form::PortBoxView {
 public:
  [[nodiscard]] int Count() const override { return static_cast<int>(rows.size()); }
  [[nodiscard]] std::string ItemText(int index) const override;
  [[nodiscard]] std::string DescriptionOf(int index) const override;
  [[nodiscard]] int ItemIndex() const override { return item_index; }
  void SetItemIndex(int index) override;
  void SetRows(const std::vector<form::PortBoxRow>& wanted) override;
  void SetShortNames(std::map<std::string, std::string, std::less<>> names) override { short_names = std::move(names); }
  [[nodiscard]] std::string ShownText() const override;
  void SetAccessibleDescription(std::string_view text) override { accessible_description = text; }
  void AfterFirstPaint(std::function<void()> paint) override { first_paint = std::move(paint); }
  void Listen(Events heard) override { events = std::move(heard); }

  // The user picks row `index` from the list.
  void Pick(int index);
  // The user types `text` in place of the field's: it selects no row.
  void TypeOver(std::string_view typed);
  // Index of the row `text`, or -1.
  [[nodiscard]] int Find(std::string_view text) const;

  std::vector<form::PortBoxRow> rows;
  int item_index = -1;
  std::string edit_text;
  std::map<std::string, std::string, std::less<>> short_names;
  std::string accessible_description;
  std::function<void()> first_paint;
  Events events;
  std::function<void()> changed;  // the declared event

 private:
  void Select(int index, bool report);
};

// What a failure box showed, and the state of things as it was up.
class FakeBoxes final : public form::FailureBoxView {
 public:
  void Show(const form::FailureBox& box) override;

  std::vector<form::FailureBox> shown;
  // Called with each box as it is up.
  std::function<void(const form::FailureBox&)> answer;
};

// The window around a step, on a poll loop: the loop is served while an
// open that may block runs on a worker; calls are posted to the loop.
class FakeHost final : public form::StepHost {
 public:
  explicit FakeHost(base::PollLoop& loop) : loop_(loop) {}
  ~FakeHost() override;
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  void ServeEventsDuring(const std::function<void()>& work) override;
  void Post(std::function<void()> later) override;
  void Close() override;
  void WatchCloseRequests(std::function<void()> requested) override { close_requests_ = std::move(requested); }

  // The model the window asks before it closes.
  void SetForm(form::TForm1* form) { form_ = form; }
  // A close a window manager asks for while a modal box is up: the kind
  // the toolkit itself would lose.
  void RequestCloseDuringABox() const;
  [[nodiscard]] bool Closed() const { return closed_; }
  [[nodiscard]] int Served() const { return served_; }
  [[nodiscard]] bool WatchesCloseRequests() const { return static_cast<bool>(close_requests_); }
  // Run on this thread as an event the loop serves during an open that
  // may block, before the loop waits for the open's end.
  std::function<void()> while_serving;

 private:
  base::PollLoop& loop_;
  form::TForm1* form_ = nullptr;
  std::function<void()> close_requests_;
  std::vector<std::unique_ptr<base::EventLoop::Watch>> posted_;
  bool closed_ = false;
  int served_ = 0;
};

// The fake controls of a declaration, by name, built as a front end builds
// them and bound to `form`; a front end of the model's run too.
class FakeWindow final : public form::FrontEnd {
 public:
  FakeWindow(form::TForm1& form, FakeHost& host, base::PollLoop& loop) : form_(form), host_(host), loop_(loop) {}

  // Typed, after Build.
  FakeLamp* ComLed1 = nullptr;
  FakeLamp* ComLed2 = nullptr;
  FakeButton* Button1 = nullptr;
  FakeButton* Button2 = nullptr;
  FakeEdit* Edit1 = nullptr;
  FakeLabel* Label1 = nullptr;
  FakePortBox* ComboBox1 = nullptr;
  FakeLabel* Label2 = nullptr;
  FakeLabel* Label3 = nullptr;
  FakeLabel* Label4 = nullptr;

  // form::FrontEnd
  form::TForm1& Form() override { return form_; }
  form::StepHost& Host() override { return host_; }
  void Build(const form::FormDecl& decl) override;
  void Show() override { shown_ = true; }
  // Serves the loop until the window is closed, or kPatience has passed.
  void Run() override;
  // Destroys the views in the order a front end does: the windowed ones
  // from the last made, then the drawn ones; `destroyed` hears each name.
  void DestroyControls() override;

  [[nodiscard]] bool Shown() const { return shown_; }
  std::function<void(const std::string& name)> destroyed;

 private:
  form::TForm1& form_;
  FakeHost& host_;
  base::PollLoop& loop_;
  std::vector<std::pair<std::string, std::unique_ptr<form::View>>> windowed_;
  std::vector<std::pair<std::string, std::unique_ptr<form::View>>> drawn_;
  bool shown_ = false;
};

}  // namespace kalimbor::testing
