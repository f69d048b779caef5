/*
 * Computes the lamps' pixels from geometry instead of storing a bitmap. The kind picks a bright
 * and a dark shade, then each output pixel is mapped back onto the 15-pixel design, where its
 * distance from the centre decides whether it lies outside, on the ring, in the gap or on the
 * disc. Only the gap and the disc depend on the state.
 */
#include "form/lamp_image.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kalimbor::form {

namespace {

constexpr std::uint32_t Rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return 0xFF000000U | red << 16 | green << 8 | blue;
}

}  // namespace

std::vector<std::uint32_t> LampPixels(TLedKind kind, TLedState state, int size) {
  std::uint32_t bright = 0;
  std::uint32_t dark = 0;
  switch (kind) {
    case TLedKind::lkYellowLight:
      bright = Rgb(0xFF, 0xFF, 0x00);
      dark = Rgb(0x80, 0x80, 0x00);
      break;
    case TLedKind::lkGreenLight:
      bright = Rgb(0x00, 0xFF, 0x00);
      dark = Rgb(0x00, 0x80, 0x00);
      break;
    default:
      return {};
  }
  if (size < 1) return {};
  const bool lit = state == TLedState::lsOn;
  constexpr std::uint32_t kBlack = Rgb(0, 0, 0);
  constexpr std::uint32_t kWhite = Rgb(0xFF, 0xFF, 0xFF);
  constexpr std::uint32_t kSilver = Rgb(0xC0, 0xC0, 0xC0);
  constexpr std::uint32_t kGrey = Rgb(0x80, 0x80, 0x80);
  constexpr int kLast = kLampImageSize - 1;
  constexpr double kCentre = kLast / 2.0;
  const auto side = static_cast<std::size_t>(size);
  std::vector<std::uint32_t> pixels(side * side, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The point of the design under this pixel's centre, and the
      // design's pixel it falls in; at the design's size, that pixel.
      const double fx = (x + 0.5) * kLampImageSize / size - 0.5;
      // At size 30, row 0 gives 0.5 * 15 / 30 - 0.5 = -0.25, design row 0, and row 29 gives 14.25,
      // design row 14.
      const double fy = (y + 0.5) * kLampImageSize / size - 0.5;
      const int px = std::clamp(static_cast<int>(std::lround(fx)), 0, kLast);
      const int py = std::clamp(static_cast<int>(std::lround(fy)), 0, kLast);
      const double dx = fx - kCentre;
      const double dy = fy - kCentre;
      const double r = std::hypot(dx, dy);
      const bool highlight = (px == 5 && py == 5) || (px == 6 && py == 5) || (px == 5 && py == 6);
      if (r > 7.5) continue;  // the corners
      std::uint32_t colour = kBlack;
      if (r > 6.3) {  // the bevelled ring, light at the upper left
        // The sum dx + dy falls towards the upper left: at size 15, pixel (7, 0) has -7 and is
        // white, (2, 11) has -1 and is silver, (7, 14) has 7 and is grey.
        colour = dx + dy < 0 ? (dx + dy < -3 ? kWhite : kSilver) : kGrey;
      } else if (r <= 4.3) {  // the disc
        if (lit) {
          colour = highlight ? kWhite : (dx + dy >= 3 ? dark : bright);
        } else {
          colour = highlight ? kSilver : dark;
        }
      } else if (lit && r > 5.0 && (px + py) % 2 == 0) {  // dots around a lit disc
        // Goes by px and py, so the dots grow with the design's pixels: (2, 6) gives 1 + 3 = 4,
        // even and white, (7, 1) gives 3 + 0 = 3, odd and bright.
        colour = (px / 2 + py / 2) % 2 == 0 ? kWhite : bright;
      }
      pixels[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)] = colour;
    }
  }
  return pixels;
}

}  // namespace kalimbor::form
