#include "display/display_text.h"

#include "base/utf16.h"
#include "display/normalize.h"
#include "wire/codepage.h"

namespace kalimbor::display {

namespace {

// A surrogate that is not half of a pair: what a byte that was not UTF-8
// became when the text was decoded.
bool HasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (base::IsHighSurrogate(text[i]) && i + 1 < text.size() && base::IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (base::IsSurrogate(text[i])) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::u16string HeldText(std::u16string_view text) { return wire::Cp1250Representable(NormalizedC(text)); }

std::string DisplayBytes(std::u16string_view held) { return wire::EncodeCp1250(held); }

ScriptText TextFromScript(std::u16string_view text, int max_length) {
  ScriptText result;
  if (HasLoneSurrogate(text)) {
    result.problem = ScriptText::Problem::kNotUtf8;
    return result;
  }
  const std::u16string held = HeldText(text);
  result.held = base::Utf8FromUtf16(held);
  result.length = static_cast<std::ptrdiff_t>(held.size());
  // The box drops a zero as it enters; a script's zero is no character
  // anyone typed, so it is refused rather than lost.
  if (text.find(u'\0') != std::u16string_view::npos) {
    result.problem = ScriptText::Problem::kNul;
  } else if (text.find(u'\n') != std::u16string_view::npos) {
    result.problem = ScriptText::Problem::kLineBreak;
  } else if (max_length > 0 && result.length > max_length) {
    result.problem = ScriptText::Problem::kTooLong;
  } else {
    result.bytes = DisplayBytes(held);
  }
  return result;
}

std::string ProblemText(const ScriptText& text, int max_length) {
  switch (text.problem) {
    case ScriptText::Problem::kNotUtf8:
      return "the text is not valid UTF-8";
    case ScriptText::Problem::kNul:
      return "the text has a NUL character";
    case ScriptText::Problem::kLineBreak:
      return "the text has more than one line";
    case ScriptText::Problem::kTooLong:
      return "the text has " + std::to_string(text.length) + " characters, more than the " +
             std::to_string(max_length) + " allowed";
    case ScriptText::Problem::kNone:
      break;
  }
  return {};
}

std::u16string DecodeBytes(std::string_view bytes) {
  constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80 stands for the byte 0x80
  std::u16string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const base::Utf8CodePoint next = base::DecodeUtf8(bytes);
    if (next.length == 0) {
      text.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes.front())));
      bytes.remove_prefix(1);
    } else {
      base::AppendUtf16(text, next.code_point);
      bytes.remove_prefix(next.length);
    }
  }
  return text;
}

ScriptText TextFromBytes(std::string_view bytes) { return TextFromScript(DecodeBytes(bytes), kMaxDisplayText); }

}  // namespace kalimbor::display
