/*
 * Stateless arithmetic on sizes and positions, in which a zero or negative density, size or pixel
 * ratio leads to a neutral result instead of a failure.
 */
#include "form/placement.h"

#include <algorithm>
#include <cmath>

namespace kalimbor::form {

double DensityScale(double logical_dpi, int design_dpi) {
  if (logical_dpi <= 0 || design_dpi <= 0) return 1.0;
  return logical_dpi / design_dpi;
}

double FittedScale(double density, const Geometry& declared, const Geometry& available, double device_pixel_ratio) {
  if (device_pixel_ratio <= 0) device_pixel_ratio = 1.0;
  const double smallest = 1.0 / device_pixel_ratio;
  // Past this test `smallest` is below `density`, the order of bounds that std::clamp requires,
  // and neither division below is by zero.
  if (density <= smallest || available.width <= 0 || available.height <= 0 || declared.width <= 0 ||
      declared.height <= 0) {
    return density;
  }
  const double fits = std::min(static_cast<double>(available.width) / declared.width,
                               static_cast<double>(available.height) / declared.height);
  // Declared 800 x 600, available 1200 x 1000, density 2, ratio 1: the quotients are 1.5 and 1.67,
  // the smaller fits both ways, and 1.5 lies within 1 to 2.
  return std::clamp(fits, smallest, density);
}

int ScaledLength(int length, double scale) { return static_cast<int>(std::lround(length * scale)); }

Point PlacedOnScreen(const Geometry& outer, const Geometry& available) {
  if (available.width <= 0 || available.height <= 0) return {outer.left, outer.top};
  // First the right and bottom edges in, then the left and top: on an area
  // too small, the top-left corner wins.
  const auto place = [](int start, int length, int area_start, int area_length) {
    // On an area from 0 to 1000, a start of 900 with length 300 becomes 700; with length 1200 it
    // becomes -200, which the next line raises to 0.
    start = std::min(start, area_start + area_length - length);
    return std::max(start, area_start);
  };
  return {place(outer.left, outer.width, available.left, available.width),
          place(outer.top, outer.height, available.top, available.height)};
}

}  // namespace kalimbor::form
