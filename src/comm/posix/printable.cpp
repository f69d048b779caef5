#include "comm/posix/printable.h"

#include <cstddef>

#include "base/utf8.h"

namespace kalimbor::comm::posix {

namespace {

// `text` without a UTF-8 sequence that the cut at the size limit split.
std::string_view WithoutSplitTail(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back ? text.substr(0, text.size() - back) : text;
  }
  return text;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The value printable on one line: trailing white space dropped, every
// control character (C0, DEL, C1) and every byte of no valid UTF-8
// sequence made '?'.
std::string Printable(std::string_view raw) {
  while (!raw.empty() && IsSpace(raw.back())) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte < 0x80) {
      text += byte < 0x20 || byte == 0x7F ? '?' : raw[i];
      ++i;
      continue;
    }
    const std::size_t length = base::Utf8SequenceLength(raw.substr(i));
    // U+0080..U+009F are C2 80..C2 9F; a terminal takes some as commands.
    const bool c1_control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(raw[i + 1]) <= 0x9F;
    if (length == 0 || c1_control) {
      text += '?';
      i += c1_control ? 2 : 1;
      continue;
    }
    text.append(raw.substr(i, length));
    i += length;
  }
  return text;
}

}  // namespace

std::string PrintableValue(std::string_view raw, bool cut) { return Printable(cut ? WithoutSplitTail(raw) : raw); }

}  // namespace kalimbor::comm::posix
