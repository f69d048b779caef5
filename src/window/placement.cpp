/*
 * Carries Qt's rectangles and places over to the form model's plain geometry and back, leaving
 * rounding, fitting and moving to the functions in form.
 */
#include "window/placement.h"

#include "form/placement.h"

namespace kalimbor::window {

namespace {

form::Geometry Plain(const QRect& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

}  // namespace

double DensityScale(double logical_dpi, int design_dpi) { return form::DensityScale(logical_dpi, design_dpi); }

double FittedScale(double density, const form::Geometry& declared, const QRect& available, double device_pixel_ratio) {
  // Qt's empty rectangle is one without room, whatever its corners.
  return form::FittedScale(density, declared, available.isEmpty() ? form::Geometry{} : Plain(available),
                           device_pixel_ratio);
}

int ScaledLength(int length, double scale) { return form::ScaledLength(length, scale); }

QSize ScaledOuterSize(const form::Geometry& declared, double scale) {
  return {ScaledLength(declared.width, scale), ScaledLength(declared.height, scale)};
}

QPoint DeclaredPlace(const form::Geometry& declared, double device_pixel_ratio) {
  // A ratio of zero or less counts as 1, which keeps the divisions below defined. At a ratio of 2,
  // a declared left of 200 becomes 100.
  if (device_pixel_ratio <= 0) device_pixel_ratio = 1.0;
  return {ScaledLength(declared.left, 1.0 / device_pixel_ratio), ScaledLength(declared.top, 1.0 / device_pixel_ratio)};
}

QPoint PlacedOnScreen(const QRect& outer, const QRect& available) {
  // With no screen known there is nothing to fit into, so the window keeps the place asked for.
  if (available.isEmpty()) return outer.topLeft();
  const form::Point placed = form::PlacedOnScreen(Plain(outer), Plain(available));
  return {placed.x, placed.y};
}

}  // namespace kalimbor::window
