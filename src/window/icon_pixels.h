#pragma once

#include <cstdint>
#include <span>

namespace kalimbor::window {

// One size of the program's icon: `size` × `size` pixels, row by row, as
// ARGB with straight (not premultiplied) alpha.
struct IconPixels {
  int size;
  const std::uint32_t* argb;
};

// The icon's small sizes, smallest first, compiled in from its drawings.
// Any thread.
std::span<const IconPixels> IconSizes();

}  // namespace kalimbor::window
