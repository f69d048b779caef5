/*
 * Makes the controls in one pass, as children of a surface inside a scroll area that fills the
 * window, and collects them by name in the result. What needs finished controls follows that pass:
 * the labels' references, then the tab chain, and last the window's place and size. The controls'
 * rectangles and the font heights go through the same scale, so the layout keeps its proportions.
 * Qt's parent tree owns the widgets; the result only points to them.
 */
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
#include <string>

#include "window/comled.h"
#include "window/controls.h"
#include "window/placement.h"

namespace kalimbor::window {

using form::ControlDecl;
using form::ControlKind;
using form::FontDecl;
using form::FormColor;
using form::FormDecl;

namespace {

QString Text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

int Scaled(int value, double scale) { return ScaledLength(value, scale); }

// The height is in pixels and grows with the layout: 11 at a scale of 1.25 is 13.75, so 14. It is
// held at 1 or more because Qt refuses a pixel size of zero.
QFont MakeFont(const FontDecl& decl, double scale) {
  // The declared family may not exist here; these stand in for it, in order.
  static const bool substituted = [] {
    // Qt keeps substitutions for the whole program, so the static's initialiser enters them once,
    // before the first font is made.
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

// Binds the kind's one event to the handler the declaration names.
template <typename Widget, typename Signal>
void BindEvent(const HandlerFor& handler_for, const ControlDecl& control, Widget* widget, Signal signal) {
  if (control.on_event.empty()) return;
  std::function<void(form::View*)> handler = handler_for(control.on_event);
  if (!handler) return;  // the declaration's check names none such
  // The widget is turned into its view here, where its type is still known; the handler sees only
  // the view.
  form::View* view = widget;
  // The widget is also the connection's context, so the connection ends with it and the captured
  // view is not used afterwards. The lambda takes no arguments, so whatever the signal carries is
  // dropped.
  QObject::connect(widget, signal, widget, [handler = std::move(handler), view] { handler(view); });
}

// The scrolled client area grows its scroll range to the controls' extent.
class ScrollSurface final : public QWidget {
 public:
  using QWidget::QWidget;

  // Call this once the control has its geometry: Qt holds back the move and resize events of a
  // widget that is not shown yet, so the filter alone would leave the extent out of date until
  // then.
  void Track(QWidget* control) {
    control->installEventFilter(this);
    UpdateExtent();
  }

 protected:
  // The event is only observed: the base class returns false, so the control still receives it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) UpdateExtent();
    return QWidget::eventFilter(watched, event);
  }

 private:
  // The size is measured from the surface's own origin, not from the leftmost control.
  // QRect::right() is the last pixel inside, hence the 1: a control at left 10, 75 wide, has its
  // right at 84 and needs a width of 85. Without controls the result is 0 by 0.
  void UpdateExtent() {
    QRect extent;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      extent |= child->geometry();
    }
    setMinimumSize(extent.right() + 1, extent.bottom() + 1);
  }
};

}  // namespace

// Meant to run once for a window, since Qt refuses a second layout on the same widget. The
// function handler_for is asked during the build and not kept; the handlers it returns live on in
// the connections.
BuiltForm BuildForm(QWidget& window, const FormDecl& decl, double scale, const HandlerFor& handler_for) {
  BuiltForm built;
  window.setObjectName(Text(decl.name));
  window.setWindowTitle(Text(decl.caption));
  window.setFont(MakeFont(decl.font, scale));
  if (decl.color == FormColor::kButtonFace) {
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window.setPalette(palette);
  }
  // Qt hides a widget whose window flags change, so this belongs before the first show.
  if (!decl.sizeable) window.setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

  auto* scroll = new QScrollArea(&window);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  // The surface stretches with the viewport but not below the minimum size it sets from its
  // controls; past that point the scroll range begins.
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

  // Sorts by the declared number, while the controls are made in declaration order. Of two with
  // the same number, the first is kept.
  std::map<int, QWidget*> tab_order;
  for (const ControlDecl& control : decl.controls) {
    const QString name = Text(control.name);
    const QRect rect(Scaled(control.geometry.left, scale), Scaled(control.geometry.top, scale),
                     Scaled(control.geometry.width, scale), Scaled(control.geometry.height, scale));
    QWidget* widget = nullptr;
    form::View* view = nullptr;
    switch (control.kind) {
      case ControlKind::kComLed: {
        auto* lamp = new TLamp(surface);
        lamp->SetScale(scale);
        lamp->SetKind(control.led.kind);
        widget = lamp;
        view = lamp;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new TLabel(surface);
        label->setGeometry(rect);
        // The font goes on before the auto-size and the caption, so that a size taken from the
        // text can be measured in the right font.
        if (control.font) label->setFont(MakeFont(*control.font, scale));
        label->SetAutoSize(control.auto_size);
        label->SetCaption(control.text);
        widget = label;
        view = label;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new TButton(surface);
        button->SetCaption(control.text);
        BindEvent(handler_for, control, button, &QPushButton::clicked);
        widget = button;
        view = button;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new TEdit(surface);
        if (control.max_length > 0) edit->SetMaxLength(control.max_length);
        edit->setText(Text(control.text));
        edit->setCursorPosition(0);
        // Bound after the text is in, so that filling the box cannot run the handler.
        BindEvent(handler_for, control, edit, &TEdit::Change);
        widget = edit;
        view = edit;
        break;
      }
      case ControlKind::kComboBox: {
        auto* combo = new TComboBox(surface);
        // Laid out smaller than the screen's density (to fit the screen):
        // the arrow and the frame shrink too, and the font takes the
        // density once it is set below.
        const double laid_out = decl.pixels_per_inch * scale;
        // At 96 declared and a scale of 0.75 the layout is for 72; on a screen of 96 the box is
        // styled for 72. A difference below 1 is only rounding.
        if (std::abs(laid_out - combo->logicalDpiY()) >= 1) combo->SetStyleDpi(static_cast<int>(std::lround(laid_out)));
        QStringList items;
        for (const std::string_view item : control.items) items << Text(item);
        combo->SetItems(items);
        combo->SetItemIndex(control.item_index);
        // Choosing an item puts its text into an editable box, so the declared text has to come
        // after the index.
        combo->setEditText(Text(control.text));
        if (control.item_height > 0) combo->SetItemHeight(Scaled(control.item_height, scale));
        BindEvent(handler_for, control, combo, &TComboBox::Change);
        widget = combo;
        view = combo;
        break;
      }
      // Goes on to the next control, because the steps after the switch need a widget and a view.
      case ControlKind::kComPort:
        continue;  // the model's
    }
    widget->setObjectName(name);
    // An auto-sized label keeps the size it has by now; the declared rectangle would overwrite it.
    if (control.kind != ControlKind::kLabel || !control.auto_size) widget->setGeometry(rect);
    if (control.font && control.kind != ControlKind::kLabel) {
      widget->setFont(MakeFont(*control.font, scale));
    } else if (control.kind == ControlKind::kComboBox) {
      widget->setFont(window.font());  // resolved again at the box's own density
    }
    widget->setEnabled(control.enabled);
    if (control.tab_order >= 0) {
      tab_order.emplace(control.tab_order, widget);
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    // TMainWindow::DeleteControls relies on this split and on the creation order: it deletes the
    // windowed list from its end, then the drawn one.
    const bool drawn = control.kind == ControlKind::kLabel || control.kind == ControlKind::kComLed;
    built.controls.emplace(std::string(control.name), widget);
    built.views.emplace(std::string(control.name), view);
    (drawn ? built.drawn : built.windowed).emplace_back(widget);
    surface->Track(widget);
  }

  // References between controls resolve once all exist.
  for (const ControlDecl& control : decl.controls) {
    if (control.kind != ControlKind::kLabel || control.names.empty()) continue;
    const auto named = built.controls.find(control.names);
    const auto label = built.controls.find(control.name);
    // A name without a widget, such as the serial port's, is not found, and the label goes without
    // a buddy.
    if (named == built.controls.end() || label == built.controls.end()) continue;
    // A screen reader names the control by the label's text.
    qobject_cast<QLabel*>(label->second.data())->setBuddy(named->second.data());
  }

  QWidget* previous = nullptr;
  // Links neighbours in pairs, so gaps in the numbers do no harm: 0, 2 and 5 give 0 to 2, then 2
  // to 5.
  for (const auto& [order, widget] : tab_order) {
    built.tab_order.emplace_back(widget);
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }

  // The declared place and size are the window's outer ones; until the frame
  // is known they stand for the client area. The size scales with the
  // controls; the place is the screen's.
  window.move(DeclaredPlace(decl.geometry, window.devicePixelRatioF()));
  // Provisional: TMainWindow::FitOuterSize takes the frame off this size once its margins are
  // known.
  window.resize(ScaledOuterSize(decl.geometry, scale));
  return built;
}

}  // namespace kalimbor::window
