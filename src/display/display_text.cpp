/*
 * Brings text to the form the edit box holds and on to the bytes of the frame. Outside bytes are
 * decoded first, with invalid ones marked as lone surrogates; the script check refuses those marks
 * before it derives the held text, and encodes only when no check has failed. The message for a
 * refusal is worded from the problem and length the check left.
 */
#include "display/display_text.h"

#include <algorithm>
#include <string_view>

#include "base/utf8.h"
#include "wire/codepage.h"

namespace kalimbor::display {

namespace {

// The view borrows the string's buffer, so the QString must outlive it; a temporary lasts just to
// the end of the full expression, as in HeldText.
std::u16string_view Utf16(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// A surrogate that is not half of a pair: what a byte that was not UTF-8
// became when the text was decoded.
bool HasLoneSurrogate(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Composing comes before the code page: "e" followed by U+0301 becomes the single U+00E9, one
// character to count instead of two.
QString HeldText(const QString& text) {
  return QString::fromStdU16String(wire::Cp1250Representable(Utf16(text.normalized(QString::NormalizationForm_C))));
}

std::string DisplayBytes(const QString& held) { return wire::EncodeCp1250(Utf16(held)); }

ScriptText TextFromScript(const QString& text, int max_length) {
  ScriptText result;
  if (HasLoneSurrogate(text)) {
    result.problem = ScriptText::Problem::kNotUtf8;
    return result;
  }
  result.held = HeldText(text);
  // Set before the checks below, since ProblemText prints it for a text that is too long.
  result.length = result.held.size();
  // The box drops a zero as it enters; a script's zero is no character
  // anyone typed, so it is refused rather than lost.
  if (text.contains(QChar(u'\0'))) {
    result.problem = ScriptText::Problem::kNul;
  } else if (text.contains(QChar(u'\n'))) {
    result.problem = ScriptText::Problem::kLineBreak;
  } else if (max_length > 0 && result.length > max_length) {
    // With a limit of 128, a length of 128 passes and 129 ends here; zero or less means no limit.
    result.problem = ScriptText::Problem::kTooLong;
  } else {
    result.bytes = DisplayBytes(result.held);
  }
  return result;
}

QString ProblemText(const ScriptText& text, int max_length) {
  switch (text.problem) {
    case ScriptText::Problem::kNotUtf8:
      return QStringLiteral("the text is not valid UTF-8");
    case ScriptText::Problem::kNul:
      return QStringLiteral("the text has a NUL character");
    case ScriptText::Problem::kLineBreak:
      return QStringLiteral("the text has more than one line");
    case ScriptText::Problem::kTooLong:
      return QStringLiteral("the text has %1 characters, more than the %2 allowed").arg(text.length).arg(max_length);
    case ScriptText::Problem::kNone:
      break;
  }
  return {};
}

QString DecodeBytes(std::string_view bytes) {
  constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80 stands for the byte 0x80
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  while (!bytes.empty()) {
    const std::size_t length = base::Utf8SequenceLength(bytes);
    if (length == 0) {
      // Byte 0xFF becomes U+DCFF. Just one byte is consumed, so a valid sequence right after it
      // still decodes.
      text += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes.front())));
      bytes.remove_prefix(1);
    } else {
      text += QString::fromUtf8(bytes.data(), static_cast<qsizetype>(length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

ScriptText TextFromBytes(std::string_view bytes) { return TextFromScript(DecodeBytes(bytes), kMaxDisplayText); }

}  // namespace kalimbor::display
