#include "window/form_builder.h"

#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "window/comled.h"
#include "window/controls.h"
#include "window/placement.h"
#include "window/qt_event_loop.h"

namespace kalimbor::window {

namespace {

QString Text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

int Scaled(int value, double scale) { return ScaledLength(value, scale); }

QFont MakeFont(const FontDecl& decl, double scale) {
  // The declared family may not exist here; these stand in for it, in order.
  static const bool substituted = [] {
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    return true;
  }();
  (void)substituted;
  QFont font(Text(decl.family));
  font.setPixelSize(std::max(1, Scaled(decl.pixel_height, scale)));
  font.setBold(decl.bold);
  return font;
}

[[noreturn]] void BadDeclaration(const ControlDecl& control, const std::string& what) {
  throw std::runtime_error("control " + std::string(control.name) + ": " + what);
}

// Binds the kind's one event to the handler the declaration names.
template <typename Widget, typename Signal>
void BindEvent(const HandlerFor& handler_for, const ControlDecl& control, Widget* widget, Signal signal) {
  if (control.on_event.empty()) return;
  std::function<void(QObject*)> handler = handler_for(control.on_event);
  if (!handler) BadDeclaration(control, "no handler " + std::string(control.on_event));
  QObject::connect(widget, signal, widget, [handler = std::move(handler), widget] { handler(widget); });
}

// The scrolled client area grows its scroll range to the controls' extent.
class ScrollSurface final : public QWidget {
 public:
  using QWidget::QWidget;

  void Track(QWidget* control) {
    control->installEventFilter(this);
    UpdateExtent();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) UpdateExtent();
    return QWidget::eventFilter(watched, event);
  }

 private:
  void UpdateExtent() {
    QRect extent;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      extent |= child->geometry();
    }
    setMinimumSize(extent.right() + 1, extent.bottom() + 1);
  }
};

}  // namespace

BuiltForm BuildForm(QWidget& window, const FormDecl& decl, double scale, comm::Comm& comm,
                    const HandlerFor& handler_for) {
  BuiltForm built;
  window.setObjectName(Text(decl.name));
  window.setWindowTitle(Text(decl.caption));
  window.setFont(MakeFont(decl.font, scale));
  if (decl.color == FormColor::kButtonFace) {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window.setPalette(palette);
  }
  if (!decl.sizeable) window.setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

  auto* scroll = new QScrollArea(&window);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  const Qt::ScrollBarPolicy bars = decl.auto_scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  scroll->setHorizontalScrollBarPolicy(bars);
  scroll->setVerticalScrollBarPolicy(bars);
  scroll->horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
  scroll->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
  auto* surface = new ScrollSurface(scroll);
  surface->setObjectName(QStringLiteral("Surface"));
  surface->setAutoFillBackground(false);
  scroll->setWidget(surface);
  scroll->viewport()->setAutoFillBackground(false);
  built.surface = surface;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);

  std::map<int, QWidget*> tab_order;
  for (const ControlDecl& control : decl.controls) {
    const QString name = Text(control.name);
    const QRect rect(Scaled(control.geometry.left, scale), Scaled(control.geometry.top, scale),
                     Scaled(control.geometry.width, scale), Scaled(control.geometry.height, scale));
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kComLed: {
        auto* led = new TComLed(surface);
        led->SetLedSignal(control.led.led_signal);
        led->SetScale(scale);
        led->SetKind(control.led.kind);
        widget = led;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new TLabel(surface);
        label->setGeometry(rect);
        if (control.font) label->setFont(MakeFont(*control.font, scale));
        label->SetAutoSize(control.auto_size);
        label->SetCaption(Text(control.text));
        widget = label;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new TButton(surface);
        button->SetCaption(Text(control.text));
        BindEvent(handler_for, control, button, &QPushButton::clicked);
        widget = button;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new TEdit(surface);
        if (control.max_length > 0) edit->SetMaxLength(control.max_length);
        edit->setText(Text(control.text));
        edit->setCursorPosition(0);
        BindEvent(handler_for, control, edit, &TEdit::Change);
        widget = edit;
        break;
      }
      case ControlKind::kComboBox: {
        auto* combo = new TComboBox(surface);
        // Laid out smaller than the screen's density (to fit the screen):
        // the arrow and the frame shrink too, and the font takes the
        // density once it is set below.
        const double laid_out = decl.pixels_per_inch * scale;
        if (std::abs(laid_out - combo->logicalDpiY()) >= 1) combo->SetStyleDpi(static_cast<int>(std::lround(laid_out)));
        QStringList items;
        for (const std::string_view item : control.items) items << Text(item);
        combo->SetItems(items);
        combo->SetItemIndex(control.item_index);
        combo->setEditText(Text(control.text));
        if (control.item_height > 0) combo->SetItemHeight(Scaled(control.item_height, scale));
        BindEvent(handler_for, control, combo, &TComboBox::Change);
        widget = combo;
        break;
      }
      case ControlKind::kComPort: {
        auto port = std::make_unique<serial::TComPort>(comm, &UiLoop());
        port->Settings = control.com_port.settings;
        port->SetPort(std::string(control.com_port.port));
        if (!built.ports.emplace(std::string(control.name), std::move(port)).second) {
          BadDeclaration(control, "name taken");
        }
        continue;
      }
    }
    widget->setObjectName(name);
    if (control.kind != ControlKind::kLabel || !control.auto_size) widget->setGeometry(rect);
    if (control.font && control.kind != ControlKind::kLabel) {
      widget->setFont(MakeFont(*control.font, scale));
    } else if (control.kind == ControlKind::kComboBox) {
      widget->setFont(window.font());  // resolved again at the box's own density
    }
    widget->setEnabled(control.enabled);
    if (control.tab_order >= 0) {
      if (!tab_order.emplace(control.tab_order, widget).second) BadDeclaration(control, "tab order taken");
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    const bool drawn = control.kind == ControlKind::kLabel || control.kind == ControlKind::kComLed;
    if (!built.controls.emplace(std::string(control.name), widget).second) BadDeclaration(control, "name taken");
    (drawn ? built.drawn : built.windowed).emplace_back(widget);
    surface->Track(widget);
  }

  // References between components resolve once all exist.
  for (const ControlDecl& control : decl.controls) {
    if (control.kind == ControlKind::kLabel && !control.names.empty()) {
      const auto named = built.controls.find(control.names);
      if (named == built.controls.end()) BadDeclaration(control, "no control " + std::string(control.names));
      // A screen reader names the control by the label's text.
      qobject_cast<QLabel*>(built.controls.find(control.name)->second.data())->setBuddy(named->second.data());
    }
    if (control.kind != ControlKind::kComLed || control.led.com_port.empty()) continue;
    const auto port = built.ports.find(control.led.com_port);
    if (port == built.ports.end()) BadDeclaration(control, "no such port");
    qobject_cast<TComLed*>(built.controls.find(control.name)->second.data())
        ->SetComPort(port->second.get(), /*loading=*/true);
  }

  QWidget* previous = nullptr;
  for (const auto& [order, widget] : tab_order) {
    built.tab_order.emplace_back(widget);
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }

  // The declared place and size are the window's outer ones; until the frame
  // is known they stand for the client area. The size scales with the
  // controls; the place is the screen's.
  window.move(DeclaredPlace(decl.geometry, window.devicePixelRatioF()));
  window.resize(ScaledOuterSize(decl.geometry, scale));
  return built;
}

}  // namespace kalimbor::window
