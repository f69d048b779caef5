// A lamp that shows one signal of the serial port component it is bound to:
// its lit image while the signal is on, its unlit image otherwise. It hears
// the signal through its link; a notification repaints it at once, inside
// the port's step, without running the event loop. Its tooltip and, for
// assistive technology, its accessible name say in words what the colour
// says, and its checked state follows the lamp. User-interface thread.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "base/thread_check.h"
#include "serial/comport.h"
#include "window/led_types.h"

namespace kalimbor::window {

// The side of a lamp's image as the layout declares it, at 96 dpi.
inline constexpr int kLedGlyphSize = 15;

// The images of a kind, `size` pixels square: at kLedGlyphSize the XPM
// images, with the bottom-left pixel's colour transparent; at another size
// the same lamp drawn at that size (DrawnLedImage). Null pixmaps for a kind
// this program has no images for.
QPixmap LedGlyph(TLedKind kind, TLedState state, int size = kLedGlyphSize);

// The lamp as scripts/draw-lamps draws its XPM images, `size` pixels
// square: each pixel takes the colour of the point of the 15-pixel design
// that its centre stands on, so that every pixel is one of the design's
// colours and the edges stay as sharp as at 96 dpi; the corners are
// transparent. At kLedGlyphSize, pixel for pixel the XPM image. A null
// image for a kind this program has no images for, or a size below 1.
QImage DrawnLedImage(TLedKind kind, TLedState state, int size);

class TComLed : public QWidget {
  Q_OBJECT
 public:
  explicit TComLed(QWidget* parent);
  TComLed(const TComLed&) = delete;
  TComLed& operator=(const TComLed&) = delete;
  // Unbinds from the port.
  ~TComLed() override;

  [[nodiscard]] TLedSignal LedSignal() const { return signal_; }
  // Chooses the one link slot the lamp listens on.
  void SetLedSignal(TLedSignal signal);
  [[nodiscard]] TLedKind Kind() const { return kind_; }
  // Loads the kind's images.
  void SetKind(TLedKind kind);
  // The layout's scale (the screen's density over the declared one): the
  // images are drawn that much larger, in the screen's own pixels.
  void SetScale(double scale);
  [[nodiscard]] double Scale() const { return scale_; }
  [[nodiscard]] TLedState State() const { return state_; }
  // Repaints at once, also when the state is unchanged.
  void SetState(TLedState state);
  // Whether the lamp shows its lit image: enabled and on.
  [[nodiscard]] bool Lit() const { return isEnabled() && state_ == TLedState::lsOn; }
  // What the lit or unlit lamp says, in words: its tooltip and its
  // accessible name, e.g. "Port otvorený" or "DSR vypnuté".
  [[nodiscard]] QString Words() const;
  [[nodiscard]] const QPixmap& GlyphOn() const { return glyph_on_; }
  [[nodiscard]] const QPixmap& GlyphOff() const { return glyph_off_; }

  // The port the lamp is bound to; the lamp does not own it.
  [[nodiscard]] serial::TComPort* ComPort() const { return port_; }
  // Binds to `port`, or unbinds with nullptr. Bound to an open port outside
  // `loading` (the window being built), the lamp takes the port's state at
  // once: lit for the connection, a fresh reading for a line.
  void SetComPort(serial::TComPort* port, bool loading = false);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The images at the scale and the device's pixel ratio of now.
  void LoadGlyphs();
  void FillLink();
  void ShowWords();
  // The lamp's look changed: new words, and the checked state announced.
  void AnnounceLook();
  void TakeStateFrom(serial::TComPort& port);

  TLedSignal signal_ = TLedSignal::lsConn;
  TLedKind kind_ = TLedKind::lkRedLight;
  TLedState state_ = TLedState::lsOff;
  double scale_ = 1.0;
  QPixmap glyph_on_;
  QPixmap glyph_off_;
  serial::TComPort* port_ = nullptr;
  serial::TComLink link_;
  base::ThreadCheck ui_thread_;
};

}  // namespace kalimbor::window
