#include "window/comled.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBitmap>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "window/placement.h"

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

QImage DrawnLedImage(TLedKind kind, TLedState state, int size) {
  QRgb bright = 0;
  QRgb dark = 0;
  switch (kind) {
    case TLedKind::lkYellowLight:
      bright = qRgb(0xFF, 0xFF, 0x00);
      dark = qRgb(0x80, 0x80, 0x00);
      break;
    case TLedKind::lkGreenLight:
      bright = qRgb(0x00, 0xFF, 0x00);
      dark = qRgb(0x00, 0x80, 0x00);
      break;
    default:
      return {};
  }
  if (size < 1) return {};
  const bool lit = state == TLedState::lsOn;
  const QRgb black = qRgb(0, 0, 0);
  const QRgb white = qRgb(0xFF, 0xFF, 0xFF);
  const QRgb silver = qRgb(0xC0, 0xC0, 0xC0);
  const QRgb grey = qRgb(0x80, 0x80, 0x80);
  constexpr int kLast = kLedGlyphSize - 1;
  constexpr double kCentre = kLast / 2.0;
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The point of the design under this pixel's centre, and the
      // design's pixel it falls in; at the design's size, that pixel.
      const double fx = (x + 0.5) * kLedGlyphSize / size - 0.5;
      const double fy = (y + 0.5) * kLedGlyphSize / size - 0.5;
      const int px = std::clamp(static_cast<int>(std::lround(fx)), 0, kLast);
      const int py = std::clamp(static_cast<int>(std::lround(fy)), 0, kLast);
      const double dx = fx - kCentre;
      const double dy = fy - kCentre;
      const double r = std::hypot(dx, dy);
      const bool highlight = (px == 5 && py == 5) || (px == 6 && py == 5) || (px == 5 && py == 6);
      if (r > 7.5) continue;  // the corners
      QRgb colour = black;
      if (r > 6.3) {  // the bevelled ring, light at the upper left
        colour = dx + dy < 0 ? (dx + dy < -3 ? white : silver) : grey;
      } else if (r <= 4.3) {  // the disc
        if (lit) {
          colour = highlight ? white : (dx + dy >= 3 ? dark : bright);
        } else {
          colour = highlight ? silver : dark;
        }
      } else if (lit && r > 5.0 && (px + py) % 2 == 0) {  // dots around a lit disc
        colour = (px / 2 + py / 2) % 2 == 0 ? white : bright;
      }
      image.setPixel(x, y, colour);
    }
  }
  return image;
}

QPixmap LedGlyph(TLedKind kind, TLedState state, int size) {
  if (size != kLedGlyphSize) {
    const QImage drawn = DrawnLedImage(kind, state, size);
    return drawn.isNull() ? QPixmap() : QPixmap::fromImage(drawn);
  }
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
  LoadGlyphs();
}

void TComLed::SetScale(double scale) {
  ui_thread_.Check("TComLed::SetScale");
  scale_ = scale > 0 ? scale : 1.0;
  LoadGlyphs();
}

void TComLed::LoadGlyphs() {
  // Drawn in the device's pixels (QT_SCALE_FACTOR), never stretched by Qt.
  const double ratio = devicePixelRatioF();
  const int size = std::max(1, ScaledLength(kLedGlyphSize, scale_ * ratio));
  glyph_on_ = LedGlyph(kind_, TLedState::lsOn, size);
  glyph_off_ = LedGlyph(kind_, TLedState::lsOff, size);
  glyph_on_.setDevicePixelRatio(ratio);
  glyph_off_.setDevicePixelRatio(ratio);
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
  // Moved to a screen of another pixel ratio: drawn anew for it.
  if (!glyph_on_.isNull() && glyph_on_.devicePixelRatio() != devicePixelRatioF()) LoadGlyphs();
  const QPixmap& glyph = Lit() ? glyph_on_ : glyph_off_;
  if (glyph.isNull()) return;
  // Centred, halves rounded down; a lamp smaller than its image shows the
  // image from its top-left corner.
  const QSize shown = glyph.deviceIndependentSize().toSize();
  const int x = std::max(0, (width() - shown.width()) / 2);
  const int y = std::max(0, (height() - shown.height()) / 2);
  QPainter painter(this);
  painter.drawPixmap(x, y, glyph);
}

}  // namespace kalimbor::window
