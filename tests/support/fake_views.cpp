/*
 * Replaces the toolkit's controls, message boxes, host and window with plain objects that a test
 * can drive and read. FakeWindow::Build makes the views from the form's declaration, ties their
 * callbacks to the form's handlers and hands the views to the form. A test then acts as the user
 * through calls such as Click, Type or Pick, which update the control first and run the callbacks
 * afterwards, on the calling thread. FakeHost supplies the event loop side: posted work, closing,
 * and serving events while work runs on another thread.
 */
#include "support/fake_views.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "base/utf16.h"
#include "base/wake.h"
#include "display/display_text.h"
#include "display/edit_text.h"
#include "support/pty.h"

namespace kalimbor::testing {

namespace {

// The first `count` characters of `text` (UTF-8), and the last.
std::string Head(std::string_view text, std::size_t count) {
  const std::u16string wide = base::Utf16FromUtf8(text);
  // Counts UTF-16 units, not code points; a count beyond the end gives the whole text.
  return base::Utf8FromUtf16(std::u16string_view(wide).substr(0, count));
}
std::string Tail(std::string_view text, std::size_t count) {
  const std::u16string wide = base::Utf16FromUtf8(text);
  // The minimum keeps the subtraction from wrapping: for 3 units and a count of 5 the start is 0,
  // so all of the text is returned.
  return base::Utf8FromUtf16(std::u16string_view(wide).substr(wide.size() - std::min(count, wide.size())));
}

}  // namespace

void FakeButton::Click() const {
  if (enabled && clicked) clicked();
}

// Width is measured in UTF-16 units, and 0 means no limit. One unit goes to the ellipsis:
// "ABCDEFGH" at width 6 keeps 5, giving "ABCDE…" for kRight and "ABC…GH" otherwise, where the odd
// unit goes to the front.
std::string FakeLabel::Elided(std::string_view text, form::Elide where) const {
  const std::size_t length = base::Utf16FromUtf8(text).size();
  if (width == 0 || length <= width) return std::string(text);
  const std::size_t kept = width > 0 ? width - 1 : 0;
  if (where == form::Elide::kRight) return Head(text, kept) + "…";
  return Head(text, (kept + 1) / 2) + "…" + Tail(text, kept / 2);
}

// Setting the text from the program still runs changed and events.adjusted, but not texts.edited,
// which is for the user's edits.
void FakeEdit::SetText(std::string_view edited) { Take(edited, false); }

void FakeEdit::UserEdit(std::string_view edited) { Take(edited, true); }

// Runs the wanted text through display::Edit, which may cut it to max_length or replace
// characters, and stores what comes out. The callbacks are told of the result, not of the text
// asked for.
void FakeEdit::Take(std::string_view edited, bool by_user) {
  const std::u16string before = base::Utf16FromUtf8(text);
  const std::u16string wanted = base::Utf16FromUtf8(edited);
  const display::EditedText result = display::Edit(before, wanted, wanted.size(), max_length);
  form::EditAdjustment adjustment{.cut = result.cut};
  for (const std::u16string& character : result.replaced) adjustment.replaced.push_back(base::Utf8FromUtf16(character));
  std::string now = base::Utf8FromUtf16(result.text);
  // The toolkit tells of a user's edit first, then of the change it made
  // (Qt's textEdited, then textChanged), even of one it took back.
  if (by_user && texts.edited) offers = texts.edited(now);
  if (now == text) {
    // Taken back whole (a paste with no room left): still worth a word.
    if (!adjustment.None() && events.adjusted) events.adjusted(adjustment);
    return;
  }
  // Stored before the callbacks run, so that a handler reading the control finds the new text.
  text = std::move(now);
  if (changed) changed();
  // Told after every real change, even when nothing was cut or replaced; the listener has to look
  // at the adjustment itself.
  if (events.adjusted) events.adjusted(adjustment);
}

void FakeEdit::Type(std::string_view character) {
  const std::u16string typed = base::Utf16FromUtf8(character);
  if (max_length > 0) {
    const std::u16string held = base::Utf16FromUtf8(text);
    // Tested ahead of the edit: a character without room is refused whole, reported as cut, and
    // neither texts.edited nor changed runs. A max_length of 0 skips the test.
    if (!display::TypingFits(held, held.size(), typed, max_length)) {
      if (events.adjusted) events.adjusted({.cut = true});
      return;
    }
  }
  UserEdit(text + std::string(character));
}

void FakeEdit::Key(bool up) const {
  if (texts.walk) texts.walk(up);
}

std::vector<form::MenuItem> FakeEdit::Menu() const { return texts.menu ? texts.menu() : std::vector<form::MenuItem>(); }

bool FakeEdit::Choose(const std::string& name) const {
  for (const form::MenuItem& item : Menu()) {
    if (item.kind != form::MenuItem::Kind::kAction || item.name != name) continue;
    // The first action with the name decides; if it is disabled or has no callback, later items of
    // the same name are not tried.
    if (!item.enabled || !item.chosen) return false;
    item.chosen();
    return true;
  }
  return false;
}

std::string FakeEdit::AnsiText() const { return display::DisplayBytes(base::Utf16FromUtf8(text)); }

void FakeLamp::Show(bool on) {
  const bool changed = on != lit;
  lit = on;
  // Runs only on a real change, so showing the same state twice is reported once.
  if (changed && shown) shown(on);
}

std::string FakePortBox::ItemText(int index) const {
  return index >= 0 && index < Count() ? rows[static_cast<std::size_t>(index)].text : std::string();
}

std::string FakePortBox::DescriptionOf(int index) const {
  return index >= 0 && index < Count() ? rows[static_cast<std::size_t>(index)].description : std::string();
}

void FakePortBox::SetItemIndex(int index) {
  // An index out of range means no choice: it becomes -1, and the edit text then becomes empty. No
  // callback runs, unlike for Pick.
  item_index = index >= 0 && index < Count() ? index : -1;
  edit_text = ItemText(item_index);
}

void FakePortBox::SetRows(const std::vector<form::PortBoxRow>& wanted) {
  // The choice is remembered by text, since its index may shift: if "COM3" moves from row 1 to row
  // 2, it stays chosen at 2. If it is gone, the index becomes -1, but the edit text is left as it
  // was.
  const std::string chosen = ItemText(item_index);
  rows = wanted;
  item_index = chosen.empty() ? -1 : Find(chosen);
}

std::string FakePortBox::ShownText() const {
  const auto found = short_names.find(edit_text);
  return found == short_names.end() ? edit_text : found->second;
}

int FakePortBox::Find(std::string_view text) const {
  for (int i = 0; i < Count(); ++i) {
    if (rows[static_cast<std::size_t>(i)].text == text) return i;
  }
  return -1;
}

void FakePortBox::Pick(int index) {
  // Set before Select, so the callbacks already read the picked text. Picking the row that is
  // already chosen runs none.
  edit_text = ItemText(index);
  Select(index, false);
}

void FakePortBox::TypeOver(std::string_view typed) {
  edit_text = typed;
  // Reports even if no row was chosen before, because the text can change while the index stays at
  // -1.
  Select(-1, true);
}

void FakePortBox::Select(int index, bool report) {
  const bool changed_now = index != item_index;
  item_index = index;
  if (!changed_now && !report) return;
  if (changed) changed();
  if (events.changed) events.changed();
}

void FakeBoxes::Show(const form::FailureBox& box) {
  // Recorded before the answer runs, so the answer can find its own box at the end of the list.
  shown.push_back(box);
  if (answer) answer(box);
}

FakeHost::~FakeHost() = default;

// Returns only when the work has ended. The work runs on a thread of its own, so it must not touch
// what belongs to the loop's thread, and an exception leaving it would end the process.
void FakeHost::ServeEventsDuring(const std::function<void()>& work) {
  ++served_;
  const base::Wake done;
  std::atomic<bool> over = false;
  std::thread worker([&] {
    work();
    // Set before the wake-up: in the other order the loop could consume the signal, still see
    // false and block again with nothing left to wake it.
    over = true;
    done.Set();
  });
  // Without this watch RunOnce could go on sleeping after the work has finished.
  const std::unique_ptr<base::EventLoop::Watch> watch = loop_.WatchReadable(done.Handle(), [&done] { done.Consume(); });
  if (while_serving) while_serving();
  // Bounded only by the work itself, as the toolkit's wait is.
  while (!over) loop_.RunOnce();
  // The thread uses done and over by reference, so it has to end before they go out of scope.
  worker.join();
}

void FakeHost::Post(std::function<void()> later) {
  posted_.push_back(loop_.At(base::EventLoop::Clock::now(), std::move(later)));
}

void FakeHost::Close() {
  // Without a form there is nobody to ask, so the window closes; a form that refuses leaves it
  // open.
  if (form_ == nullptr || form_->CloseQuery()) closed_ = true;
}

void FakeHost::RequestCloseDuringABox() const {
  if (close_requests_) close_requests_();
}

void FakeWindow::Build(const form::FormDecl& decl) {
  form_.Build(decl);
  form::Views views;
  const auto bind = [this](const form::ControlDecl& control, form::View* view) -> std::function<void()> {
    // A control without a known handler gets an empty function, which the fakes test for before
    // calling.
    const form::TForm1::Handler handler = form::TForm1::FindHandler(control.on_event);
    if (handler == nullptr) return {};
    return [this, handler, view] { form_.Dispatch(handler, view); };
  };
  for (const form::ControlDecl& control : decl.controls) {
    std::unique_ptr<form::View> made;
    bool drawn = false;
    switch (control.kind) {
      case form::ControlKind::kComLed:
        made = std::make_unique<FakeLamp>();
        drawn = true;
        break;
      case form::ControlKind::kLabel: {
        auto label = std::make_unique<FakeLabel>();
        label->caption = control.text;
        made = std::move(label);
        drawn = true;
        break;
      }
      case form::ControlKind::kButton: {
        auto button = std::make_unique<FakeButton>();
        button->caption = control.text;
        button->enabled = control.enabled;
        button->clicked = bind(control, button.get());
        made = std::move(button);
        break;
      }
      case form::ControlKind::kEdit: {
        auto edit = std::make_unique<FakeEdit>();
        edit->max_length = control.max_length;
        // Done before changed is bound, so the initial text does not run the form's handler.
        edit->SetText(control.text);
        edit->changed = bind(control, edit.get());
        made = std::move(edit);
        break;
      }
      case form::ControlKind::kComboBox: {
        auto box = std::make_unique<FakePortBox>();
        for (const std::string_view item : control.items) box->rows.push_back({std::string(item), {}});
        box->SetItemIndex(control.item_index);
        // Comes after SetItemIndex, which overwrites the edit text with the chosen row's; the
        // declared text has the last word.
        box->edit_text = control.text;
        box->changed = bind(control, box.get());
        made = std::move(box);
        break;
      }
      case form::ControlKind::kComPort:
        // This kind has no view, so it enters neither the map nor the lists.
        continue;
    }
    // The map holds plain pointers; moving the owner into its list below does not move the
    // control, so they stay valid, as do those captured by bind.
    views.emplace(std::string(control.name), made.get());
    (drawn ? drawn_ : windowed_).emplace_back(std::string(control.name), std::move(made));
  }
  const auto typed = [&views]<typename T>(T*& field, std::string_view name) {
    const auto found = views.find(name);
    // A control that is missing from the declaration, or of another type than the field, leaves
    // the field null.
    field = found == views.end() ? nullptr : dynamic_cast<T*>(found->second);
  };
  typed(ComLed1, "ComLed1");
  typed(ComLed2, "ComLed2");
  typed(Button1, "Button1");
  typed(Button2, "Button2");
  typed(Edit1, "Edit1");
  typed(Label1, "Label1");
  typed(ComboBox1, "ComboBox1");
  typed(Label2, "Label2");
  typed(Label3, "Label3");
  typed(Label4, "Label4");
  form_.BindViews(views);
}

void FakeWindow::Run() {
  // Ends when the host is closed or kPatience has passed, so a form that never closes cannot hang
  // the test; the caller has to check which it was.
  loop_.RunUntil([this] { return host_.Closed(); }, base::EventLoop::Clock::now() + kPatience);
}

void FakeWindow::DestroyControls() {
  // Windowed controls go before drawn ones, and in each list the last made goes first.
  for (auto* controls : {&windowed_, &drawn_}) {
    while (!controls->empty()) {
      // Called while the control still exists, so the callback can see it a last time.
      if (destroyed) destroyed(controls->back().first);
      controls->pop_back();
    }
  }
  // The fields do not own the controls and would otherwise point at destroyed objects.
  ComLed1 = ComLed2 = nullptr;
  Button1 = Button2 = nullptr;
  Edit1 = nullptr;
  Label1 = Label2 = Label3 = Label4 = nullptr;
  ComboBox1 = nullptr;
}

}  // namespace kalimbor::testing
