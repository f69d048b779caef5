// A lamp's widget, the view of a form::TComLed: its lit image while the lamp
// is lit, its unlit image otherwise, repainted at once when the lamp says,
// inside the port's step, without running the event loop. Its tooltip and,
// for assistive technology, its accessible name say in words what the
// colour says, and its checked state follows the lamp. User-interface
// thread.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "base/thread_check.h"
#include "form/comled.h"
#include "form/lamp_image.h"
#include "form/led_types.h"
#include "form/views.h"

namespace kalimbor::window {

// The side of a lamp's image as the layout declares it, at 96 dpi.
inline constexpr int kLedGlyphSize = form::kLampImageSize;

// The images of a kind, `size` pixels square: at kLedGlyphSize the XPM
// images, with the bottom-left pixel's colour transparent; at another size
// the same lamp drawn at that size (DrawnLedImage). Null pixmaps for a kind
// this program has no images for.
QPixmap LedGlyph(form::TLedKind kind, form::TLedState state, int size = kLedGlyphSize);

// The lamp as scripts/draw-lamps draws its XPM images, `size` pixels
// square: form::LampPixels as a Qt image. At kLedGlyphSize, pixel for
// pixel the XPM image. A null image for a kind this program has no images
// for, or a size below 1.
QImage DrawnLedImage(form::TLedKind kind, form::TLedState state, int size);

class TLamp : public QWidget, public form::LampView {
  Q_OBJECT
 public:
  explicit TLamp(QWidget* parent);

  // The lamp it shows; set by the builder, which owns neither.
  void SetLamp(form::TComLed* lamp) { lamp_ = lamp; }
  [[nodiscard]] form::TComLed* Lamp() const { return lamp_; }

  [[nodiscard]] form::TLedKind Kind() const { return kind_; }
  // Loads the kind's images.
  void SetKind(form::TLedKind kind);
  // The layout's scale (the screen's density over the declared one): the
  // images are drawn that much larger, in the screen's own pixels.
  void SetScale(double scale);
  [[nodiscard]] double Scale() const { return scale_; }
  // Whether it shows its lit image.
  [[nodiscard]] bool Lit() const { return lit_; }
  [[nodiscard]] const QPixmap& GlyphOn() const { return glyph_on_; }
  [[nodiscard]] const QPixmap& GlyphOff() const { return glyph_off_; }

  // form::LampView
  void Show(bool lit) override;
  void SetWords(std::string_view words) override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The images at the scale and the device's pixel ratio of now.
  void LoadGlyphs();

  form::TComLed* lamp_ = nullptr;
  form::TLedKind kind_ = form::TLedKind::lkRedLight;
  bool lit_ = false;
  double scale_ = 1.0;
  QPixmap glyph_on_;
  QPixmap glyph_off_;
  base::ThreadCheck ui_thread_;
};

}  // namespace kalimbor::window
