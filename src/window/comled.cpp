#include "window/comled.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBitmap>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "form/lamp_image.h"
#include "window/placement.h"

namespace kalimbor::window {

using form::TLedKind;
using form::TLedState;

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
  explicit LampAccessible(TLamp* lamp) : QAccessibleWidget(lamp, QAccessible::Graphic) {}

  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.readOnly = true;
    state.checked = static_cast<const TLamp*>(widget())->Lit();
    return state;
  }
};

QAccessibleInterface* LampAccessibleFor(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(TLamp::staticMetaObject.className())) return nullptr;
  auto* lamp = qobject_cast<TLamp*>(object);
  // Owned by Qt's accessibility cache from here on.
  return lamp == nullptr ? nullptr : new LampAccessible(lamp);
}

}  // namespace

QImage DrawnLedImage(TLedKind kind, TLedState state, int size) {
  const std::vector<std::uint32_t> pixels = form::LampPixels(kind, state, size);
  if (pixels.empty()) return {};
  QImage image(size, size, QImage::Format_ARGB32);
  for (int y = 0; y < size; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size; ++x) row[x] = pixels[static_cast<std::size_t>(y) * size + x];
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

TLamp::TLamp(QWidget* parent) : QWidget(parent) {
  static std::once_flag accessible;
  std::call_once(accessible, [] { QAccessible::installFactory(&LampAccessibleFor); });
  setFocusPolicy(Qt::NoFocus);
}

void TLamp::SetKind(TLedKind kind) {
  ui_thread_.Check("TLamp::SetKind");
  kind_ = kind;
  LoadGlyphs();
}

void TLamp::SetScale(double scale) {
  ui_thread_.Check("TLamp::SetScale");
  scale_ = scale > 0 ? scale : 1.0;
  LoadGlyphs();
}

void TLamp::LoadGlyphs() {
  // Drawn in the device's pixels (QT_SCALE_FACTOR), never stretched by Qt.
  const double ratio = devicePixelRatioF();
  const int size = std::max(1, ScaledLength(kLedGlyphSize, scale_ * ratio));
  glyph_on_ = LedGlyph(kind_, TLedState::lsOn, size);
  glyph_off_ = LedGlyph(kind_, TLedState::lsOff, size);
  glyph_on_.setDevicePixelRatio(ratio);
  glyph_off_.setDevicePixelRatio(ratio);
  update();
}

void TLamp::Show(bool lit) {
  ui_thread_.Check("TLamp::Show");
  if (std::exchange(lit_, lit) != lit) {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
  // Painted now: the port's step goes on only once the new look is there.
  if (isVisible()) repaint();
}

void TLamp::SetWords(std::string_view words) {
  ui_thread_.Check("TLamp::SetWords");
  // The same words for the eye and for the screen reader; Qt announces the
  // name's change.
  const QString text = QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
  setToolTip(text);
  setAccessibleName(text);
}

void TLamp::changeEvent(QEvent* event) {
  // A disabled lamp shows unlit, and says so: the lamp decides.
  if (event->type() == QEvent::EnabledChange && lamp_ != nullptr) lamp_->SetEnabled(isEnabled());
  QWidget::changeEvent(event);
}

void TLamp::paintEvent(QPaintEvent* /*event*/) {
  ui_thread_.Check("TLamp::paintEvent");
  // Moved to a screen of another pixel ratio: drawn anew for it.
  if (!glyph_on_.isNull() && glyph_on_.devicePixelRatio() != devicePixelRatioF()) LoadGlyphs();
  const QPixmap& glyph = lit_ ? glyph_on_ : glyph_off_;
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
