// Form C through libutf8proc: Debian's small library of the Unicode
// tables, rather than all of QtCore and the ICU it pulls in.
#include <utf8proc.h>

#include <new>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "display/normalize.h"

namespace kalimbor::display {

std::u16string PlatformNormalizedC(std::u16string_view text) {
  const std::string utf8 = base::Utf8FromUtf16(text);
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  // Decomposed and in canonical order first, then composed in place, as
  // utf8proc_map() does, into a buffer of our own. A decomposition is
  // seldom longer than twice the text; when it is, the first call says how
  // long it is.
  std::vector<utf8proc_int32_t> code_points(utf8.size() * 2 + 4);
  utf8proc_ssize_t length = 0;
  for (;;) {
    length = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                                static_cast<utf8proc_ssize_t>(utf8.size()), code_points.data(),
                                static_cast<utf8proc_ssize_t>(code_points.size()), options);
    if (length < 0 || static_cast<std::size_t>(length) <= code_points.size()) break;
    code_points.resize(static_cast<std::size_t>(length));
  }
  if (length >= 0) length = utf8proc_normalize_utf32(code_points.data(), length, options);
  // Valid UTF-8 of valid UTF-16 leaves only running out of memory, or a
  // text too long to count.
  if (length < 0) throw std::bad_alloc();
  std::u16string composed;
  composed.reserve(static_cast<std::size_t>(length));
  for (utf8proc_ssize_t i = 0; i < length; ++i) {
    base::AppendUtf16(composed, static_cast<char32_t>(code_points[static_cast<std::size_t>(i)]));
  }
  return composed;
}

bool IsNonSpacingMark(char32_t code_point) {
  if (code_point > 0x10FFFF) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(code_point)) == UTF8PROC_CATEGORY_MN;
}

}  // namespace kalimbor::display
