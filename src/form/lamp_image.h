// The lamps' images as pixels, whatever toolkit shows them: the design of
// the XPM images that scripts/draw-lamps draws, at any size. Qt's lamp and
// the Win32 lamp both paint these. Pure functions: any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "form/led_types.h"

namespace kalimbor::form {

// The side of a lamp's image as the layout declares it, at 96 dpi.
inline constexpr int kLampImageSize = 15;

// The lamp of `kind` lit or unlit, `size` pixels square, row by row, as
// ARGB (0xAARRGGBB): each pixel takes the colour of the point of the
// 15-pixel design that its centre stands on, so that every pixel is one of
// the design's colours, opaque, and the edges stay as sharp as at 96 dpi;
// the corners are transparent (0). At kLampImageSize, pixel for pixel the
// XPM image. Empty for a kind this program has no images for, or a size
// below 1.
std::vector<std::uint32_t> LampPixels(TLedKind kind, TLedState state, int size);

}  // namespace kalimbor::form
