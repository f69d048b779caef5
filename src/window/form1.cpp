#include "window/form1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <array>
#include <mutex>
#include <utility>

#include "comm/platform/platform.h"
#include "window/mqtt_link.h"
#include "window/placement.h"
#include "window/texts_at_hand.h"

namespace kalimbor::window {

TForm1* Form1 = nullptr;

namespace {

// For assistive technology the main window is a window (a frame), not a
// plain widget.
QAccessibleInterface* FormAccessibleFor(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(TForm1::staticMetaObject.className()) || !object->isWidgetType()) return nullptr;
  // Owned by Qt's accessibility cache from here on.
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

// How long after the first show a window manager may take to tell the
// frame's size; afterwards the window is taken to have no frame.
constexpr int kFrameCheckMs = 25;
constexpr int kFrameChecks = 80;

// What the client area keeps right of and below its controls at the least,
// at the declared density: a frame larger than the one the form was drawn
// with must not push a control out of sight.
constexpr int kClientMargin = 8;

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

}  // namespace

TForm1::TForm1(comm::Comm& comm, HandlerGuard guard, Sleeper sleep)
    : comm_(comm), guard_(std::move(guard)), sleep_(std::move(sleep)), frame_timer_(new QTimer(this)) {
  static std::once_flag accessible;
  std::call_once(accessible, [] { QAccessible::installFactory(&FormAccessibleFor); });
  frame_timer_->setInterval(kFrameCheckMs);
  connect(frame_timer_, &QTimer::timeout, this, [this] {
    FitOuterSize();
    if (outer_fitted_ || ++frame_checks_ >= kFrameChecks) frame_timer_->stop();
  });
}

TForm1::~TForm1() {
  mqtt_.reset();
  DestroyControls();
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

void TForm1::Dispatch(Handler handler, QObject* sender) {
  // Made at the first handler, not at start: it asks the X server for two
  // atoms.
  if (!close_watch_) {
    close_watch_ = std::make_unique<CloseRequestWatch>(this, [this] {
      if (handlers_running_ > 0) close_requested_ = true;
    });
  }
  if (serving_events_ > 0) {
    deferred_.emplace_back(handler, QPointer<QObject>(sender));
    return;
  }
  {
    const Counted running(handlers_running_);
    guard_([this, handler, sender] { (this->*handler)(sender); });
  }
  // What came in while a connect waited, in the order it came.
  if (handlers_running_ == 0) {
    for (auto& [later, from] : std::exchange(deferred_, {})) {
      QMetaObject::invokeMethod(
          this, [this, later = later, from = from] { Dispatch(later, from.data()); }, Qt::QueuedConnection);
    }
  }
  // A close asked for while the handler ran, or while its failure box was
  // open, is carried out now that both are over, like any other close.
  if (handlers_running_ == 0 && close_requested_) {
    close_requested_ = false;
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (handlers_running_ > 0) {
    close_requested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

QWidget* TForm1::Surface() const { return surface_; }

void TForm1::SetUpTexts(const QString& history_file, const QString& messages_file) {
  texts_ = std::make_unique<TextsAtHand>(*Edit1, history_file, messages_file, guard_);
}

void TForm1::RememberSent(const QString& text) {
  if (texts_) texts_->RememberSent(text);
}

void TForm1::Build(const FormDecl& decl, double scale) {
  BuiltForm built =
      BuildForm(*this, decl, scale, comm_, [this](std::string_view name) -> std::function<void(QObject*)> {
        const Handler handler = FindHandler(name);
        if (handler == nullptr) return {};
        return [this, handler](QObject* sender) { Dispatch(handler, sender); };
      });
  surface_ = built.surface;
  windowed_ = std::move(built.windowed);
  drawn_ = std::move(built.drawn);
  tab_order_ = std::move(built.tab_order);
  outer_ = decl.geometry;
  scale_ = scale;
  BindFields(built);
  // Placed at once as well, the size standing for the outer one: without a
  // window manager no frame is ever told.
  PlaceOnScreen(size());
}

void TForm1::BindFields(BuiltForm& built) {
  const auto bind = [&built]<typename T>(T*& field, const char* name) {
    const auto found = built.controls.find(std::string_view(name));
    field = found == built.controls.end() ? nullptr : qobject_cast<T*>(found->second.data());
    if (field == nullptr) throw std::runtime_error(std::string("the declaration has no ") + name);
  };
  bind(ComLed1, "ComLed1");
  bind(ComLed2, "ComLed2");
  bind(Button1, "Button1");
  bind(Button2, "Button2");
  bind(Edit1, "Edit1");
  bind(Label1, "Label1");
  bind(ComboBox1, "ComboBox1");
  bind(Label2, "Label2");
  bind(Label3, "Label3");
  bind(Label4, "Label4");
  const auto port = built.ports.find(std::string_view("ComPort1"));
  if (port == built.ports.end()) throw std::runtime_error("the declaration has no ComPort1");
  ComPort1 = std::move(port->second);
  ComPort1->SetBlockingCall([this](std::string_view name, const std::function<void()>& work) {
    const Counted serving(serving_events_);
    ServeEventsDuring(name, work);
  });
  // Beside the handlers, which the declaration binds: what the window says
  // of the choice and of an edit follows them, whatever a handler does.
  connect(ComboBox1, &TComboBox::Change, this, &TForm1::ShowPortNote);
  connect(Edit1, &TEdit::Adjusted, this, &TForm1::ShowEditNote);
  ShowPortNote();
}

void TForm1::ShowPortNote() {
  if (ComboBox1 == nullptr || Label3 == nullptr) return;
  const int index = ComboBox1->ItemIndex();
  QString what = QStringLiteral("nie je vybraný žiadny port");
  QString full;
  if (index >= 0) {
    const QString name = ComboBox1->itemText(index);
    what = ComboBox1->DescriptionOf(index);
    if (what.isEmpty()) what = QStringLiteral("port sa nenašiel");
    full = name;
    // "COM1" opens /dev/ttyS0: the user may know the port by either.
    const std::string device = comm::platform::Ports().FactsOf(name.toStdString()).device_file;
    if (!device.empty() && device != name.toStdString())
      full += QStringLiteral(" (%1)").arg(QString::fromStdString(device));
  }
  const QFontMetrics metrics = Label3->fontMetrics();
  const int width = Label3->width();
  QString shown = metrics.elidedText(what, Qt::ElideRight, width);
  if (!full.isEmpty()) shown += u'\n' + metrics.elidedText(full, Qt::ElideMiddle, width);
  const QString whole = full.isEmpty() ? what : what + QStringLiteral(", ") + full;
  // Assistive technology and the tooltip get the whole of what an elided
  // line leaves out.
  Label3->setAccessibleName(whole);
  Label3->SetCaption(shown);
  Label3->setToolTip(shown.contains(QChar(0x2026)) ? whole : QString());
  // The box's accessible name is its full text (Qt's, on Linux): the short
  // name the box shows goes with the description.
  ComboBox1->setAccessibleDescription(index >= 0 ? ComboBox1->ShownText() + QStringLiteral(": ") + whole : whole);
}

void TForm1::ShowEditNote(const EditAdjustment& adjustment) {
  if (Label4 == nullptr || Edit1 == nullptr) return;
  QStringList sentences;
  if (adjustment.cut) {
    sentences << QStringLiteral("Displej zobrazí najviac %1 znakov.").arg(Edit1->MaxLength());
  }
  if (!adjustment.replaced.isEmpty()) {
    // A combining mark alone is shown on a dotted circle, as it is written.
    QStringList quoted;
    constexpr qsizetype kNamed = 3;
    for (const QString& character : adjustment.replaced.mid(0, kNamed)) {
      const bool mark = character.at(0).category() == QChar::Mark_NonSpacing;
      quoted << QStringLiteral("„%1%2“").arg(mark ? QStringLiteral("\u25CC") : QString(), character);
    }
    if (adjustment.replaced.size() > kNamed) quoted << QStringLiteral("…");
    sentences
        << (adjustment.replaced.size() == 1
                ? QStringLiteral("%1 displej nezobrazí, pošle sa „?“.").arg(quoted.front())
                : QStringLiteral("%1 displej nezobrazí, pošlú sa ako „?“.").arg(quoted.join(QStringLiteral(", "))));
  }
  const QString note = sentences.join(u' ');
  if (Label4->text() == note) return;
  // The label is announced as it changes; the edit box carries it too, for
  // a screen reader that reads the box.
  Label4->SetCaption(note);
  Edit1->setAccessibleDescription(note);
}

void TForm1::Teardown() {
  // Offline at the broker while the port is still as the status says.
  mqtt_.reset();
  DestroyControls();
  // Taken out first, so the component is destroyed even when its close fails.
  const std::unique_ptr<serial::TComPort> port = std::move(ComPort1);
  if (port) port->Close();
}

void TForm1::DestroyControls() {
  ports_.reset();  // it fills the list box
  texts_.reset();  // it watches the edit box
  // Windowed controls from the last created to the first, then the drawn
  // ones; a lamp unbinds itself as it goes.
  for (auto* controls : {&windowed_, &drawn_}) {
    for (std::size_t i = controls->size(); i-- > 0;) delete (*controls)[i].data();
    controls->clear();
  }
  ComLed1 = ComLed2 = nullptr;
  Button1 = Button2 = nullptr;
  Edit1 = nullptr;
  Label1 = Label2 = Label3 = Label4 = nullptr;
  ComboBox1 = nullptr;
  tab_order_.clear();
}

bool TForm1::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
      if (!shown_once_) {
        shown_once_ = true;
        FocusFirstControl();
        // Checked for a short while: not every window manager's report of
        // its frame reaches us as a move or a resize.
        frame_timer_->start();
      }
      break;
    case QEvent::WindowActivate:
      FocusFirstControl();
      FitOuterSize();
      break;
    case QEvent::Move:
    case QEvent::Resize:
      FitOuterSize();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void TForm1::FocusFirstControl() {
  if (focusWidget() != nullptr) return;
  for (const QPointer<QWidget>& control : tab_order_) {
    if (control && control->isEnabled()) {
      control->setFocus(Qt::ActiveWindowFocusReason);
      return;
    }
  }
}

void TForm1::FitOuterSize() {
  if (outer_fitted_ || windowHandle() == nullptr || !isVisible()) return;
  const QMargins frame = windowHandle()->frameMargins();
  if (frame.isNull()) return;
  outer_fitted_ = true;
  // The declared outer size scales with the controls, the frame being the
  // window manager's; the controls keep their room whatever the frame takes.
  const QSize controls = surface_ != nullptr ? surface_->minimumSize() : QSize();
  const int margin = ScaledLength(kClientMargin, scale_);
  const QSize client = ScaledOuterSize(outer_, scale_)
                           .shrunkBy(frame)
                           .expandedTo(controls.isEmpty() ? QSize() : controls.grownBy({0, 0, margin, margin}));
  resize(client);
  PlaceOnScreen(client.grownBy(frame));
}

void TForm1::PlaceOnScreen(const QSize& outer) {
  // The declared place where the window fits there; else as near to it as
  // shows the whole window on the screen.
  const QPoint declared = DeclaredPlace(outer_, devicePixelRatioF());
  const QScreen* where = QGuiApplication::screenAt(declared);
  if (where == nullptr) where = screen();
  const QRect available = where != nullptr ? where->availableGeometry() : QRect();
  move(PlacedOnScreen(QRect(declared, outer), available));
}

}  // namespace kalimbor::window
