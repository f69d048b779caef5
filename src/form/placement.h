// The main window's scale and place on a screen, whatever toolkit shows
// it: the declared geometry scaled the way its layout was drawn, made
// smaller where the screen is too small for it, and moved onto the screen
// where the declared place would leave part of it off. Rectangles are in
// the toolkit's pixels. Pure functions: any thread.
#pragma once

#include "form/form_declaration.h"

namespace kalimbor::form {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// The ratio the declared geometry and fonts scale by: the screen's logical
// density over the one the form was laid out at. 1 for a density that is
// not positive.
double DensityScale(double logical_dpi, int design_dpi);

// The scale the window is built at: `density` (DensityScale) where the
// declared outer size at that scale fits `available`, else the largest
// that fits, but never below the layout as declared in the screen's own
// pixels (1 / `device_pixel_ratio`: where the toolkit's pixels are larger
// than the screen's): on a screen smaller than that the window keeps that
// size. A density that asks for less than that stays as it is, and so does
// any density where no screen is known (an empty `available`).
double FittedScale(double density, const Geometry& declared, const Geometry& available, double device_pixel_ratio);

// A declared length at `scale`, rounded to the nearest pixel.
int ScaledLength(int length, double scale);

// Where `outer` goes: moved just as far as needed to lie whole inside
// `available`. Where it is larger than `available`, its top-left part
// shows, title bar included. An empty `available` leaves it where it is.
Point PlacedOnScreen(const Geometry& outer, const Geometry& available);

}  // namespace kalimbor::form
