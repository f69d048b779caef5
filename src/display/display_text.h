// The text the display is sent, one rule for every way in: what the edit box
// holds as it is typed or pasted, and what a script hands over with --send.
// In Unicode normalization form C, every character windows-1250 cannot hold
// as "?", U+0000 never; each character left is one byte of the frame, and
// the limit counts those. The edit box's text is UTF-16, as Qt's and
// Win32's edit boxes hold it; the rest is UTF-8. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalimbor::display {

// What the edit box holds of `text`: normalized, "?" for what the code page
// cannot hold, U+0000 dropped. Each character is one UTF-16 unit.
std::u16string HeldText(std::u16string_view text);

// The windows-1250 bytes of `held` (a text as HeldText gives it), one per
// character: the text of the frame.
std::string DisplayBytes(std::u16string_view held);

// The most characters the display takes; the main window declares its edit
// box with this limit.
inline constexpr int kMaxDisplayText = 128;

// A text a script hands over as UTF-8, made what the edit box would hold.
struct ScriptText {
  enum class Problem {
    kNone,
    kNotUtf8,    // a byte sequence that is not UTF-8
    kNul,        // a U+0000, which the edit box never takes in
    kLineBreak,  // a line feed: the display shows one line
    kTooLong,    // more characters than the limit, as held
  };
  Problem problem = Problem::kNone;
  std::string held;            // the text as the edit box would hold it, in UTF-8
  std::string bytes;           // its frame text; empty unless kNone
  std::ptrdiff_t length = -1;  // characters as held; -1 when not UTF-8
};

// Checks `text` and makes it what the edit box would hold of it, counting
// the limit of `max_length` characters the way the box counts it. `text` is
// decoded as DecodeBytes() decodes: a lone surrogate stands for a byte that
// was not UTF-8.
ScriptText TextFromScript(std::u16string_view text, int max_length);

// Bytes from outside (an argument, a line of standard input or of a socket)
// as text: UTF-8, with each byte that is not part of a valid UTF-8 sequence
// kept as the lone surrogate U+DC80 + (byte - 0x80), so that the text can be
// refused as not UTF-8 (nothing valid decodes to a lone surrogate).
std::u16string DecodeBytes(std::string_view bytes);

// The text rules on bytes from outside: TextFromScript of DecodeBytes, with
// the display's limit.
ScriptText TextFromBytes(std::string_view bytes);

// The one-line message for a problem, "the text is not valid UTF-8" and
// the like, without the program's name.
std::string ProblemText(const ScriptText& text, int max_length);

}  // namespace kalimbor::display
