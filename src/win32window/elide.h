// A text cut to a width with "…" (U+2026), at its end or in its middle, as
// a label or the port box shows a text too wide for it. The widths are the
// toolkit's (a font's), given by `width_of`. Pure functions: any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "form/views.h"

namespace kalimbor::win32window {

using WidthOf = std::function<int(std::u16string_view text)>;

// `text` whole where it fits in `width`; else as much of its start (kRight),
// or of its start and its end, the end no longer than the start (kMiddle),
// as fits with "…" between; "…" alone where nothing more fits. A character
// is never split (a surrogate pair, a letter and its marks).
std::u16string Elided(std::u16string_view text, int width, form::Elide where, const WidthOf& width_of);

// The port box's closed text: a name too wide keeps its end from its last
// ":" on (a server's ":4001"), the host cut at its end, where the ":..."
// leaves room for "…"; else it is cut in the middle.
std::u16string FittedPortName(std::u16string_view shown, int width, const WidthOf& width_of);

}  // namespace kalimbor::win32window
