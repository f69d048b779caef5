#include "window/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/wake.h"
#include "window/form_builder.h"
#include "window/placement.h"
#include "window/qt_event_loop.h"

namespace kalimbor::window {

TMainWindow* Form1 = nullptr;

namespace {

// For assistive technology the main window is a window (a frame), not a
// plain widget.
QAccessibleInterface* FormAccessibleFor(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(TMainWindow::staticMetaObject.className()) || !object->isWidgetType()) {
    return nullptr;
  }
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

}  // namespace

double ScaleFor(const form::FormDecl& decl) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return 1.0;
  const double density = DensityScale(primary->logicalDotsPerInchY(), decl.pixels_per_inch);
  const QScreen* where = QGuiApplication::screenAt(DeclaredPlace(decl.geometry, primary->devicePixelRatio()));
  if (where == nullptr) where = primary;
  return FittedScale(density, decl.geometry, where->availableGeometry(), where->devicePixelRatio());
}

TMainWindow::TMainWindow(comm::Comm& comm, form::HandlerGuard guard, form::Sleeper sleep)
    : model_(std::make_unique<form::TForm1>(comm, UiLoop(), *this, std::move(guard), std::move(sleep))),
      frame_timer_(new QTimer(this)) {
  static std::once_flag accessible;
  std::call_once(accessible, [] { QAccessible::installFactory(&FormAccessibleFor); });
  frame_timer_->setInterval(kFrameCheckMs);
  connect(frame_timer_, &QTimer::timeout, this, [this] {
    FitOuterSize();
    if (outer_fitted_ || ++frame_checks_ >= kFrameChecks) frame_timer_->stop();
  });
}

TMainWindow::~TMainWindow() {
  model_->ReleaseViews();
  DeleteControls();
  model_.reset();
}

void TMainWindow::Build(const form::FormDecl& decl) { Build(decl, ScaleFor(decl)); }

void TMainWindow::Build(const form::FormDecl& decl, double scale) {
  // The declaration is checked before any control is made.
  model_->Build(decl);
  BuiltForm built = BuildForm(*this, decl, scale, [this](std::string_view name) -> std::function<void(form::View*)> {
    const form::TForm1::Handler handler = form::TForm1::FindHandler(name);
    if (handler == nullptr) return {};
    return [this, handler](form::View* sender) { model_->Dispatch(handler, sender); };
  });
  surface_ = built.surface;
  windowed_ = std::move(built.windowed);
  drawn_ = std::move(built.drawn);
  tab_order_ = std::move(built.tab_order);
  outer_ = decl.geometry;
  scale_ = scale;
  const auto widget = [&built]<typename T>(T*& field, std::string_view name) {
    const auto found = built.controls.find(name);
    field = found == built.controls.end() ? nullptr : qobject_cast<T*>(found->second.data());
  };
  widget(ComLed1, "ComLed1");
  widget(ComLed2, "ComLed2");
  widget(Button1, "Button1");
  widget(Button2, "Button2");
  widget(Edit1, "Edit1");
  widget(Label1, "Label1");
  widget(ComboBox1, "ComboBox1");
  widget(Label2, "Label2");
  widget(Label3, "Label3");
  widget(Label4, "Label4");
  for (const auto& [name, control] : built.controls) {
    if (auto* lamp = qobject_cast<TLamp*>(control.data())) lamp->SetLamp(model_->LampOf(name));
  }
  model_->BindViews(built.views);
  // Placed at once as well, the size standing for the outer one: without a
  // window manager no frame is ever told.
  PlaceOnScreen(size());
}

void TMainWindow::Teardown() {
  model_->ReleaseViews();
  DestroyControls();
  model_->Teardown();
}

void TMainWindow::DeleteControls() {
  // Windowed controls from the last created to the first, then the drawn
  // ones.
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

void TMainWindow::Run() { QApplication::exec(); }

void TMainWindow::ServeEventsDuring(const std::function<void()>& work) {
  // Only an open that may block comes here (a local one is over at once
  // and stays on this thread): a server on the network may take seconds to
  // connect and answer. The window goes on painting meanwhile, and what the
  // user does waits until it is over, as during any other step (a close
  // asked for meanwhile comes after it).
  QEventLoop loop;
  // The worker says it is done through a wake of the program's own, not a
  // queued call: what it did before is then seen to come before the loop
  // goes on (a queued call's hand-over is hidden in Qt's own locks).
  std::optional<base::Wake> done;
  try {
    done.emplace();
  } catch (const std::system_error&) {
    work();  // nothing to wake with: the wait holds the window, as a local open does
    return;
  }
  const std::unique_ptr<base::EventLoop::Watch> watch = UiLoop().WatchReadable(done->Handle(), [&] {
    done->Consume();
    loop.quit();
  });
  std::thread worker;
  try {
    worker = std::thread([&] {
      work();
      done->Set();
    });
  } catch (const std::system_error&) {
    work();  // no thread to spare: the wait holds the window, as a local open does
    return;
  }
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
}

void TMainWindow::Post(std::function<void()> later) {
  QMetaObject::invokeMethod(this, std::move(later), Qt::QueuedConnection);
}

void TMainWindow::WatchCloseRequests(std::function<void()> requested) {
  close_watch_ = std::make_unique<CloseRequestWatch>(this, std::move(requested));
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (!model_->CloseQuery()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

bool TMainWindow::event(QEvent* event) {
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

void TMainWindow::FocusFirstControl() {
  if (focusWidget() != nullptr) return;
  for (const QPointer<QWidget>& control : tab_order_) {
    if (control && control->isEnabled()) {
      control->setFocus(Qt::ActiveWindowFocusReason);
      return;
    }
  }
}

void TMainWindow::FitOuterSize() {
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

void TMainWindow::PlaceOnScreen(const QSize& outer) {
  // The declared place where the window fits there; else as near to it as
  // shows the whole window on the screen.
  const QPoint declared = DeclaredPlace(outer_, devicePixelRatioF());
  const QScreen* where = QGuiApplication::screenAt(declared);
  if (where == nullptr) where = screen();
  const QRect available = where != nullptr ? where->availableGeometry() : QRect();
  move(PlacedOnScreen(QRect(declared, outer), available));
}

}  // namespace kalimbor::window
