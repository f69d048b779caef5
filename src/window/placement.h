// The main window's size and place on the screen in Qt's terms: the rule
// is the form model's (form/placement.h), the same for every front end.
// Pure functions: any thread.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include "form/form_declaration.h"

namespace kalimbor::window {

// The ratio the declared geometry and fonts scale by: the screen's logical
// density (Xft.dpi, QT_FONT_DPI) over the one the form was laid out at. 1
// for a density that is not positive.
double DensityScale(double logical_dpi, int design_dpi);

// The scale the window is built at: `density` (DensityScale) where the
// declared outer size at that scale fits `available` (Qt's pixels), else
// the largest that fits, but never below the layout as declared in the
// screen's own pixels (1 / `device_pixel_ratio`, QT_SCALE_FACTOR's ratio):
// on a screen smaller than that the window keeps that size. A density that
// asks for less than that stays as it is, and so does any density where no
// screen is known.
double FittedScale(double density, const form::Geometry& declared, const QRect& available, double device_pixel_ratio);

// A declared length at `scale`, rounded to the nearest pixel.
int ScaledLength(int length, double scale);

// The declared outer size (frame included) at `scale`, in Qt's pixels.
QSize ScaledOuterSize(const form::Geometry& declared, double scale);

// The declared place is in the screen's own pixels; Qt's pixels are
// `device_pixel_ratio` of those (QT_SCALE_FACTOR), so the place is divided
// by it.
QPoint DeclaredPlace(const form::Geometry& declared, double device_pixel_ratio);

// Where `outer` goes: moved just as far as needed to lie whole inside
// `available`. Where it is larger than `available`, its top-left part
// shows, title bar included.
QPoint PlacedOnScreen(const QRect& outer, const QRect& available);

}  // namespace kalimbor::window
