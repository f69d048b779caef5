#include "form/form1.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "comm/platform/platform.h"
#include "form/declaration.h"
#include "form/edit_note.h"
#include "form/mqtt_link.h"
#include "form/port_list.h"
#include "form/texts_at_hand.h"

namespace kalimbor::form {

namespace {

// Counts a handler as running for as long as it lives, however it ends.
class Counted {
 public:
  explicit Counted(int& count) : count_(count) { ++count_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --count_; }

 private:
  int& count_;
};

[[noreturn]] void NoField(std::string_view name) {
  throw std::runtime_error("the declaration has no " + std::string(name));
}

}  // namespace

TForm1::TForm1(comm::Comm& comm, base::EventLoop& loop, StepHost& host, HandlerGuard guard, Sleeper sleep)
    : comm_(comm),
      loop_(loop),
      host_(host),
      guard_(std::move(guard)),
      sleep_(std::move(sleep)),
      self_(std::make_shared<TForm1*>(this)) {}

TForm1::~TForm1() {
  ReleaseViews();
  lamps_.clear();
  ComPort1.reset();
}

TForm1::Handler TForm1::FindHandler(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Handler>, 4> kPublished = {{
      {"ComboBox1Change", &TForm1::ComboBox1Change},
      {"Button1Click", &TForm1::Button1Click},
      {"Button2Click", &TForm1::Button2Click},
      {"Edit1Change", &TForm1::Edit1Change},
  }};
  for (const auto& [published, handler] : kPublished) {
    if (published == name) return handler;
  }
  return nullptr;
}

void TForm1::Build(const FormDecl& decl) {
  CheckDeclaration(decl, [](std::string_view name) { return FindHandler(name) != nullptr; });
  std::map<std::string, std::unique_ptr<serial::TComPort>, std::less<>> ports;
  for (const ControlDecl& control : decl.controls) {
    if (control.kind != ControlKind::kComPort) continue;
    auto port = std::make_unique<serial::TComPort>(comm_, &loop_);
    port->Settings = control.com_port.settings;
    port->SetPort(std::string(control.com_port.port));
    ports.emplace(std::string(control.name), std::move(port));
  }
  for (const ControlDecl& control : decl.controls) {
    if (control.kind != ControlKind::kComLed) continue;
    auto lamp = std::make_unique<TComLed>();
    lamp->SetLedSignal(control.led.led_signal);
    lamp->SetEnabled(control.enabled);
    if (!control.led.com_port.empty()) lamp->SetComPort(ports.find(control.led.com_port)->second.get(), true);
    lamps_.insert_or_assign(std::string(control.name), std::move(lamp));
  }
  const auto lamp = [this](std::string_view name) {
    const auto found = lamps_.find(name);
    if (found == lamps_.end()) NoField(name);
    return found->second.get();
  };
  ComLed1 = lamp("ComLed1");
  ComLed2 = lamp("ComLed2");
  const auto port = ports.find(std::string_view("ComPort1"));
  if (port == ports.end()) NoField("ComPort1");
  ComPort1 = std::move(port->second);
  ComPort1->SetBlockingCall([this](std::string_view /*name*/, const std::function<void()>& work) {
    const Counted serving(serving_events_);
    host_.ServeEventsDuring(work);
  });
}

void TForm1::BindViews(const Views& views) {
  const auto bind = [&views]<typename T>(T*& field, std::string_view name) {
    const auto found = views.find(name);
    field = found == views.end() ? nullptr : dynamic_cast<T*>(found->second);
    if (field == nullptr) NoField(name);
  };
  for (const auto& [name, lamp] : lamps_) {
    LampView* view = nullptr;
    bind(view, name);
    lamp->SetView(view);
  }
  bind(Button1, "Button1");
  bind(Button2, "Button2");
  bind(Edit1, "Edit1");
  bind(Label1, "Label1");
  bind(ComboBox1, "ComboBox1");
  bind(Label2, "Label2");
  bind(Label3, "Label3");
  bind(Label4, "Label4");
  released_ = false;
  // Beside the handlers, which the front end's builder binds: what the
  // window says of the choice and of an edit follows them, whatever a
  // handler does.
  ComboBox1->Listen({.changed = [this] { ShowPortNote(); }});
  Edit1->Listen({.adjusted = [this](const EditAdjustment& adjustment) { ShowEditNote(adjustment); }});
  ShowPortNote();
}

void TForm1::ReleaseViews() {
  // Offline at the broker while the port is still as the status says.
  mqtt_.reset();
  ports_.reset();  // it fills the list box
  texts_.reset();  // it watches the edit box
  if (ComboBox1 != nullptr) ComboBox1->Listen({});
  if (Edit1 != nullptr) Edit1->Listen({});
  for (const auto& [name, lamp] : lamps_) lamp->SetView(nullptr);
  Button1 = Button2 = nullptr;
  Edit1 = nullptr;
  Label1 = Label2 = Label3 = Label4 = nullptr;
  ComboBox1 = nullptr;
  deferred_.clear();
  released_ = true;
}

void TForm1::Teardown() {
  ReleaseViews();
  // A lamp lets go of the port as its control goes.
  lamps_.clear();
  ComLed1 = ComLed2 = nullptr;
  // Taken out first, so the component is destroyed even when its close fails.
  const std::unique_ptr<serial::TComPort> port = std::move(ComPort1);
  if (port) port->Close();
}

void TForm1::Post(std::function<void()> later) {
  host_.Post([self = std::weak_ptr<TForm1*>(self_), later = std::move(later)] {
    if (self.lock()) later();
  });
}

void TForm1::Dispatch(Handler handler, View* sender) {
  if (released_) return;
  // Asked for at the first handler, not at start: on X11 it asks the
  // server for two atoms.
  if (!std::exchange(close_watched_, true)) {
    host_.WatchCloseRequests([this] {
      if (handlers_running_ > 0) close_requested_ = true;
    });
  }
  if (serving_events_ > 0) {
    deferred_.emplace_back(handler, sender);
    return;
  }
  {
    const Counted running(handlers_running_);
    guard_([this, handler, sender] { (this->*handler)(sender); });
  }
  // What came in while a connect waited, in the order it came.
  if (handlers_running_ == 0) {
    for (auto& [later, from] : std::exchange(deferred_, {})) {
      Post([this, later = later, from = from] { Dispatch(later, from); });
    }
  }
  // A close asked for while the handler ran, or while its failure box was
  // open, is carried out now that both are over, like any other close.
  if (handlers_running_ == 0 && close_requested_) {
    close_requested_ = false;
    Post([this] { host_.Close(); });
  }
}

TComLed* TForm1::LampOf(std::string_view name) const {
  const auto found = lamps_.find(name);
  return found == lamps_.end() ? nullptr : found->second.get();
}

bool TForm1::CloseQuery() {
  if (handlers_running_ > 0) {
    close_requested_ = true;
    return false;
  }
  return true;
}

void TForm1::SetUpTexts(const std::string& history_file, const std::string& messages_file) {
  texts_ = std::make_unique<TextsAtHand>(*Edit1, loop_, history_file, messages_file, guard_);
}

void TForm1::RememberSent(std::string_view text) {
  if (texts_) texts_->RememberSent(text);
}

void TForm1::ShowPortNote() {
  if (ComboBox1 == nullptr || Label3 == nullptr) return;
  const int index = ComboBox1->ItemIndex();
  std::string what = "nie je vybraný žiadny port";
  std::string full;
  if (index >= 0) {
    const std::string name = ComboBox1->ItemText(index);
    what = ComboBox1->DescriptionOf(index);
    if (what.empty()) what = "port sa nenašiel";
    full = name;
    // "COM1" opens /dev/ttyS0: the user may know the port by either.
    const std::string device = comm::platform::Ports().FactsOf(name).device_file;
    if (!device.empty() && device != name) full += " (" + device + ")";
  }
  std::string shown = Label3->Elided(what, Elide::kRight);
  if (!full.empty()) shown += "\n" + Label3->Elided(full, Elide::kMiddle);
  const std::string whole = full.empty() ? what : what + ", " + full;
  // Assistive technology and the tooltip get the whole of what an elided
  // line leaves out.
  Label3->SetAccessibleName(whole);
  Label3->SetCaption(shown);
  Label3->SetToolTip(shown.find("\u2026") != std::string::npos ? whole : std::string());
  // The box's accessible name is its full text (Qt's, on Linux): the short
  // name the box shows goes with the description.
  ComboBox1->SetAccessibleDescription(index >= 0 ? ComboBox1->ShownText() + ": " + whole : whole);
}

void TForm1::ShowEditNote(const EditAdjustment& adjustment) {
  if (Label4 == nullptr || Edit1 == nullptr) return;
  const std::string note = EditNoteText(adjustment, Edit1->MaxLength());
  if (Label4->Caption() == note) return;
  // The label is announced as it changes; the edit box carries it too, for
  // a screen reader that reads the box.
  Label4->SetCaption(note);
  Edit1->SetAccessibleDescription(note);
}

}  // namespace kalimbor::form
