#include "window/comled.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBitmap>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <mutex>

namespace kalimbor::window {

namespace {

// The four images, compiled in as XPM, which Qt reads from memory by
// itself: no image-format plugin and no file-type lookup at start-up.
#include "LEDGREENOFF.xpm"
#include "LEDGREENON.xpm"
#include "LEDYELLOWOFF.xpm"
#include "LEDYELLOWON.xpm"

const char* const* GlyphImage(TLedKind kind, TLedState state) {
  const bool on = state == TLedState::lsOn;
  switch (kind) {
    case TLedKind::lkYellowLight:
      return on ? LEDYELLOWON : LEDYELLOWOFF;
    case TLedKind::lkGreenLight:
      return on ? LEDGREENON : LEDGREENOFF;
    default:
      return nullptr;
  }
}

// For assistive technology a lamp is a picture named by what its colour
// says, and checked while lit. (Qt's indicator role reaches AT-SPI as an
// unknown object, which screen readers pass over.)
class LampAccessible final : public QAccessibleWidget {
 public:
  explicit LampAccessible(TComLed* led) : QAccessibleWidget(led, QAccessible::Graphic) {}

  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.readOnly = true;
    state.checked = static_cast<const TComLed*>(widget())->Lit();
    return state;
  }
};

QAccessibleInterface* LampAccessibleFor(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(TComLed::staticMetaObject.className())) return nullptr;
  auto* led = qobject_cast<TComLed*>(object);
  // Owned by Qt's accessibility cache from here on.
  return led == nullptr ? nullptr : new LampAccessible(led);
}

}  // namespace

QPixmap LedGlyph(TLedKind kind, TLedState state) {
  const char* const* xpm = GlyphImage(kind, state);
  if (xpm == nullptr) return {};
  const QImage image(xpm);
  if (image.isNull()) return {};
  const QRgb key = image.pixel(0, image.height() - 1);
  QPixmap glyph = QPixmap::fromImage(image);
  glyph.setMask(glyph.createMaskFromColor(QColor(key), Qt::MaskInColor));  // that colour transparent
  return glyph;
}

TComLed::TComLed(QWidget* parent) : QWidget(parent) {
  static std::once_flag accessible;
  std::call_once(accessible, [] { QAccessible::installFactory(&LampAccessibleFor); });
  setFocusPolicy(Qt::NoFocus);
  // A port that goes first leaves the lamp unbound and unlit, never dangling.
  link_.OnPortReleased = [this] {
    port_ = nullptr;
    SetState(TLedState::lsOff);
  };
  FillLink();
  ShowWords();
}

TComLed::~TComLed() { SetComPort(nullptr); }

void TComLed::SetLedSignal(TLedSignal signal) {
  ui_thread_.Check("TComLed::SetLedSignal");
  signal_ = signal;
  FillLink();
  ShowWords();
}

void TComLed::SetKind(TLedKind kind) {
  ui_thread_.Check("TComLed::SetKind");
  kind_ = kind;
  glyph_on_ = LedGlyph(kind, TLedState::lsOn);
  glyph_off_ = LedGlyph(kind, TLedState::lsOff);
  update();
}

void TComLed::SetState(TLedState state) {
  ui_thread_.Check("TComLed::SetState");
  const bool was_lit = Lit();
  state_ = state;
  if (Lit() != was_lit) AnnounceLook();
  // Painted now: the port's step goes on only once the new look is there.
  if (isVisible()) repaint();
}

void TComLed::FillLink() {
  const auto show = [this](bool on) { SetState(on ? TLedState::lsOn : TLedState::lsOff); };
  link_.OnConn = nullptr;
  link_.OnCTSSignal = nullptr;
  link_.OnDSRSignal = nullptr;
  link_.OnRLSDSignal = nullptr;
  switch (signal_) {
    case TLedSignal::lsConn:
      link_.OnConn = show;
      break;
    case TLedSignal::lsCTS:
      link_.OnCTSSignal = show;
      break;
    case TLedSignal::lsDSR:
      link_.OnDSRSignal = show;
      break;
    case TLedSignal::lsRLSD:
      link_.OnRLSDSignal = show;
      break;
    default:
      break;  // ring and activity lamps: no such lamp in this program
  }
}

void TComLed::SetComPort(serial::TComPort* port, bool loading) {
  ui_thread_.Check("TComLed::SetComPort");
  if (port == port_) return;
  if (port_ != nullptr) port_->UnRegisterLink(&link_);
  port_ = port;
  if (port_ == nullptr) return;
  port_->RegisterLink(&link_);
  if (!loading && port_->Connected()) TakeStateFrom(*port_);
}

void TComLed::TakeStateFrom(serial::TComPort& port) {
  bool comm::ModemLines::*line = nullptr;
  switch (signal_) {
    case TLedSignal::lsConn:
      SetState(TLedState::lsOn);
      return;
    case TLedSignal::lsCTS:
      line = &comm::ModemLines::cts;
      break;
    case TLedSignal::lsDSR:
      line = &comm::ModemLines::dsr;
      break;
    case TLedSignal::lsRLSD:
      line = &comm::ModemLines::dcd;
      break;
    default:
      return;
  }
  SetState(port.ModemStatus().*line ? TLedState::lsOn : TLedState::lsOff);
}

QString TComLed::Words() const {
  const bool lit = Lit();
  const auto line = [lit](const char* name) {
    return QString::fromLatin1(name) + (lit ? QStringLiteral(" zapnuté") : QStringLiteral(" vypnuté"));
  };
  switch (signal_) {
    case TLedSignal::lsConn:
      return lit ? QStringLiteral("Port otvorený") : QStringLiteral("Port zatvorený");
    case TLedSignal::lsCTS:
      return line("CTS");
    case TLedSignal::lsDSR:
      return line("DSR");
    case TLedSignal::lsRLSD:
      return line("DCD");
    case TLedSignal::lsRing:
      return line("RI");
    case TLedSignal::lsRx:
      return lit ? QStringLiteral("Príjem") : QStringLiteral("Bez príjmu");
    case TLedSignal::lsTx:
      return lit ? QStringLiteral("Vysielanie") : QStringLiteral("Bez vysielania");
  }
  return {};
}

void TComLed::ShowWords() {
  // The same words for the eye and for the screen reader; Qt announces the
  // name's change.
  setToolTip(Words());
  setAccessibleName(Words());
}

void TComLed::AnnounceLook() {
  ShowWords();
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

void TComLed::changeEvent(QEvent* event) {
  // A disabled lamp shows unlit, and says so.
  if (event->type() == QEvent::EnabledChange && state_ == TLedState::lsOn) AnnounceLook();
  QWidget::changeEvent(event);
}

void TComLed::paintEvent(QPaintEvent* /*event*/) {
  ui_thread_.Check("TComLed::paintEvent");
  const QPixmap& glyph = Lit() ? glyph_on_ : glyph_off_;
  if (glyph.isNull()) return;
  // Centred, halves rounded down; a lamp smaller than its image shows the
  // image from its top-left corner.
  const int x = std::max(0, (width() - glyph.width()) / 2);
  const int y = std::max(0, (height() - glyph.height()) / 2);
  QPainter painter(this);
  painter.drawPixmap(x, y, glyph);
}

}  // namespace kalimbor::window
