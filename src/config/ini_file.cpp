/*
 * Finds, decodes and replaces one string value in the bytes of an INI file, without building a
 * model of the whole file. A first pass over the lines finds the parts of the wanted section, and
 * a second pass over those parts finds the key's last line; both note positions in the file. A
 * lookup decodes the value found there, while a write splices newly escaped text in at the same
 * positions and copies the bytes around it. Names and values are compared and decoded as UTF-16
 * units, because the escapes stand for such units. Nothing is shared between calls.
 */
#include "config/ini_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/utf16.h"

namespace kalimbor::config {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "\v" and "\f" are not skipped before a line, though IsTrimmed() takes them off a name.
bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsSpecial(char c) { return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\'; }
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

int OctalValue(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// The lengths must match too, as std::equal is given both ends. Letters outside ASCII are compared
// byte by byte.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// One line as Qt's settings take it: white space before it skipped, a
// line made of a comment skipped whole, a "\" taking the character after
// it (a line end too), quotes holding line ends and ";", and the first
// "=" outside quotes noted. Positions in `data`.
struct Line {
  std::size_t start = 0;
  std::size_t length = 0;
  std::optional<std::size_t> equals;
};

// Reads the line from `at` on and moves `at` to where the next call must begin. False means that
// only white space and comments were left.
bool NextLine(std::string_view data, std::size_t& at, Line& line) {
  const std::size_t size = data.size();
  bool in_quotes = false;
  line.equals.reset();
  line.start = at;
  while (line.start < size && IsLineSpace(data[line.start])) ++line.start;
  std::size_t i = line.start;
  while (i < size) {
    while (i < size && !IsSpecial(data[i])) ++i;
    if (i == size) break;
    const char c = data[i++];
    if (c == '=') {
      if (!in_quotes && !line.equals) line.equals = i - 1;
    } else if (c == '\n' || c == '\r') {
      if (i == line.start + 1) {
        ++line.start;
      } else if (!in_quotes) {
        // The line end stays unread; the next call skips it as leading white space.
        --i;
        break;
      }
    } else if (c == '\\') {
      // The character after "\" is passed over unseen, so an escaped quote does not open or close
      // a quoted stretch and an escaped "=" does not end the key.
      if (i < size) {
        const char next = data[i++];
        // "\r\n" and "\n\r" are one line end.
        if (i < size && ((next == '\n' && data[i] == '\r') || (next == '\r' && data[i] == '\n'))) ++i;
      }
    } else if (c == '"') {
      in_quotes = !in_quotes;
    } else if (i == line.start + 1) {  // ";" first: a comment line
      while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
      while (i < size && IsLineSpace(data[i])) ++i;
      line.start = i;
    } else if (!in_quotes) {  // ";" later: the rest is a comment
      // Leaving `at` on the ";" makes the next call see it first and skip it as a comment line. In
      // "a=1 ;x", a line end and "b=2", the first line is "a=1 " with length 4, the next call
      // starts at 4, and its line starts at 7.
      --i;
      break;
    }
  }
  at = i;
  line.length = i - line.start;
  return line.length > 0;
}

// A section's or a key's name: "\" for "/", "%XX" and "%UXXXX" for any
// other UTF-16 unit.
std::u16string UnescapedKey(std::string_view key) {
  const std::u16string decoded = base::Utf16FromUtf8(key);
  std::u16string name;
  std::size_t i = 0;
  while (i < decoded.size()) {
    const char16_t c = decoded[i];
    if (c == u'\\') {
      name.push_back(u'/');
      ++i;
      continue;
    }
    if (c != u'%' || i + 1 == decoded.size()) {
      name.push_back(c);
      ++i;
      continue;
    }
    const bool wide = decoded[i + 1] == u'U';
    // "%20" has two digits from i + 1 and gives a space; "%U20AC" has four from i + 2 and gives
    // the euro sign. A character beyond U+FFFF takes two such escapes, one for each surrogate.
    const std::size_t first = i + (wide ? 2 : 1);
    const std::size_t digits = wide ? 4 : 2;
    unsigned value = 0;
    bool ok = first + digits <= decoded.size();
    for (std::size_t k = 0; ok && k < digits; ++k) {
      const int digit = HexValue(decoded[first + k]);
      ok = digit >= 0;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    // Without enough hex digits the "%" stands for itself, and what follows it is read as ordinary
    // text.
    if (!ok) {
      name.push_back(u'%');
      ++i;
      continue;
    }
    name.push_back(static_cast<char16_t>(value));
    i = first + digits;
  }
  return name;
}

// Only whether the value is a list matters to StringOf(), so the earlier items are not kept.
struct Unescaped {
  bool list = false;
  std::u16string text;  // the last item of a list
};

void ChopTrailingSpaces(std::u16string& text, std::size_t limit) {
  while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
}

// A value: quotes, escapes, and an unquoted "," that makes it a list.
Unescaped UnescapedValue(std::string_view value) {
  constexpr std::array<std::pair<char, char16_t>, 11> kEscapes = {{{'a', u'\a'},
                                                                   {'b', u'\b'},
                                                                   {'f', u'\f'},
                                                                   {'n', u'\n'},
                                                                   {'r', u'\r'},
                                                                   {'t', u'\t'},
                                                                   {'v', u'\v'},
                                                                   {'"', u'"'},
                                                                   {'?', u'?'},
                                                                   {'\'', u'\''},
                                                                   {'\\', u'\\'}}};
  Unescaped result;
  std::u16string& text = result.text;
  bool in_quotes = false;
  bool quoted = false;
  std::size_t i = 0;
  const auto skip_spaces = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  // The number an escape "\x..." or "\0..." stands for, as long as its
  // digits go: one UTF-16 unit, its overflow dropped.
  const auto number = [&](char16_t start, int base) {
    // For "\x41" the start is 0 and the steps give 4 and 65, an "A". For "\101" the first digit is
    // already in the start: 1, 8, 65. With "\x12345" the cast leaves 0x2345.
    auto unit = start;
    for (; i < value.size(); ++i) {
      const int digit = base == 16 ? HexValue(static_cast<unsigned char>(value[i])) : OctalValue(value[i]);
      if (digit < 0) break;
      unit = static_cast<char16_t>(unit * base + digit);
    }
    text.push_back(unit);
  };
  skip_spaces();
  // Text before this limit came from an escape or from quotes and must survive the chopping of
  // trailing spaces. In an unquoted "ab\t" followed by two spaces the limit is 3, so the spaces go
  // and the tab stays.
  std::size_t chop_limit = text.size();
  while (i < value.size()) {
    const char c = value[i];
    if (c == '\\') {
      ++i;
      if (i >= value.size()) return result;
      const char escaped = value[i++];
      // An escape that none of the branches below knows adds nothing: both the "\" and its
      // character are dropped.
      const auto* known = std::find_if(kEscapes.begin(), kEscapes.end(),
                                       [escaped](const auto& escape) { return escape.first == escaped; });
      if (known != kEscapes.end()) {
        text.push_back(known->second);
      } else if (escaped == 'x') {
        if (i >= value.size()) return result;
        // "\x" without a hex digit after it adds no unit.
        if (HexValue(static_cast<unsigned char>(value[i])) >= 0) number(0, 16);
      } else if (OctalValue(escaped) >= 0) {
        number(static_cast<char16_t>(OctalValue(escaped)), 8);
      } else if (escaped == '\n' || escaped == '\r') {
        // A line continued: "\r\n" and "\n\r" are one line end.
        if (i < value.size() && (value[i] == '\n' || value[i] == '\r') && value[i] != escaped) ++i;
      }
      chop_limit = text.size();
    } else if (c == '"') {
      ++i;
      quoted = true;
      in_quotes = !in_quotes;
      if (!in_quotes) {
        // Spaces between a closing quote and what follows are no part of the value.
        skip_spaces();
        chop_limit = text.size();
      }
    } else if (c == ',' && !in_quotes) {
      if (!quoted) ChopTrailingSpaces(text, chop_limit);
      result.list = true;
      // Each unquoted "," starts a new item, with its own quoting and its own limit for chopping.
      text.clear();
      quoted = false;
      ++i;
      skip_spaces();
      chop_limit = text.size();
    } else {
      // The search starts after the current character because that may be a "," inside quotes,
      // which is plain text here; starting at i would never move on. The cuts fall on ASCII
      // characters, so no UTF-8 sequence is split.
      std::size_t end = i + 1;
      while (end < value.size() && value[end] != '\\' && value[end] != '"' && value[end] != ',') ++end;
      text += base::Utf16FromUtf8(value.substr(i, end - i));
      i = end;
    }
  }
  if (!quoted) ChopTrailingSpaces(text, chop_limit);
  return result;
}

bool StartsWith(std::u16string_view text, std::u16string_view start) { return text.substr(0, start.size()) == start; }

// The number of arguments "@Rect(1 2 3 4)" and the like hold, as Qt's
// settings count them.
std::size_t ArgumentCount(std::u16string_view text, std::size_t open) {
  // `open` is the index of the "(". Three spaces and one ")" in "@Rect(1 2 3 4)" make four
  // arguments; with another count StringOf() takes the text as a plain string.
  const std::u16string_view inside = text.substr(open + 1);
  return static_cast<std::size_t>(std::count(inside.begin(), inside.end(), u' ') +
                                  std::count(inside.begin(), inside.end(), u')'));
}

// A value read as Qt's settings read it: a string, or a value of another
// type.
std::optional<std::u16string> StringOf(const Unescaped& value) {
  if (value.list) return std::nullopt;
  const std::u16string& text = value.text;
  if (StartsWith(text, u"@")) {
    if (text.back() == u')') {
      // The 8 units of "@String(" and the ")" are taken off, so "@String(abc)" with its 12 units
      // gives the 3 from index 8 on.
      if (StartsWith(text, u"@String(")) return text.substr(8, text.size() - 9);
      if (StartsWith(text, u"@ByteArray(") || StartsWith(text, u"@Variant(") || StartsWith(text, u"@DateTime(") ||
          text == u"@Invalid()") {
        return std::nullopt;
      }
      if (StartsWith(text, u"@Rect(") && ArgumentCount(text, 5) == 4) return std::nullopt;
      if (StartsWith(text, u"@Size(") && ArgumentCount(text, 5) == 2) return std::nullopt;
      if (StartsWith(text, u"@Point(") && ArgumentCount(text, 6) == 2) return std::nullopt;
    }
    // Checked after the typed forms; one "@" of the two is the mark and goes, so "@@a" is the
    // string "@a".
    if (StartsWith(text, u"@@")) return text.substr(1);
  }
  return text;
}

// The file taken apart for one key of one section.
struct Parsed {
  std::size_t offset = 0;  // of what follows a byte order mark
  bool broken = false;
  std::vector<std::size_t> unclosed;  // where a section's line lacks its "]"
  std::vector<std::size_t> parts;     // where each part of the section begins
  // The key's last line: its value, and where the value lies.
  std::optional<std::string_view> value;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
};

Parsed Parse(std::string_view file, std::string_view section, std::string_view key) {
  Parsed parsed;
  if (file.substr(0, kByteOrderMark.size()) == kByteOrderMark) parsed.offset = kByteOrderMark.size();
  const std::string_view data = file.substr(parsed.offset);
  const std::u16string wanted_section = base::Utf16FromUtf8(section);
  const std::u16string wanted_key = base::Utf16FromUtf8(key);

  // The parts of the section: from the end of its line to the next
  // section's line.
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  std::optional<std::size_t> open_part;
  std::size_t at = 0;
  Line line;
  const auto close_part = [&](std::size_t end) {
    if (open_part) parts.emplace_back(*open_part, end);
    open_part.reset();
  };
  while (NextLine(data, at, line)) {
    const std::string_view text = data.substr(line.start, line.length);
    if (text.front() != '[') continue;
    close_part(line.start);
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      parsed.broken = true;
      parsed.unclosed.push_back(parsed.offset + line.start + line.length);
      // The rest of the line serves as the name, so the section can still be found and written to.
      close = text.size();
    }
    const std::string_view name = Trimmed(text.substr(1, close - 1));
    std::u16string current;
    if (EqualsIgnoringAsciiCase(name, "general")) {
      current.clear();  // the keys outside any section
    } else if (EqualsIgnoringAsciiCase(name, "%general")) {
      // The "%" tells a section really named "General" from the keys outside any section; the name
      // keeps the case it has in the file.
      current = base::Utf16FromUtf8(name.substr(1));
    } else {
      current = UnescapedKey(name);
    }
    if (!name.empty() && !EqualsIgnoringAsciiCase(name, "general") && current == wanted_section) {
      // `at` already lies behind the section's line, so the part begins with whatever ended that
      // line.
      open_part = at;
      parsed.parts.push_back(parsed.offset + at);
    }
  }
  close_part(data.size());

  for (const auto& [start, end] : parts) {
    const std::string_view part = data.substr(start, end - start);
    std::size_t in_part = 0;
    while (NextLine(part, in_part, line)) {
      if (!line.equals) continue;
      const std::size_t equals = *line.equals;
      if (UnescapedKey(Trimmed(part.substr(line.start, equals - line.start))) != wanted_key) continue;
      // Later matches overwrite earlier ones, so the last line of the key wins across all parts.
      // In "[s]", a line end and "a=1", the part starts at 3 and the "=" is at 2 within it, so the
      // value runs from 6 to 7.
      parsed.value = part.substr(equals + 1, line.start + line.length - equals - 1);
      parsed.value_start = parsed.offset + start + equals + 1;
      parsed.value_end = parsed.offset + start + line.start + line.length;
    }
  }
  return parsed;
}

bool EndsInLineEnd(std::string_view text) { return !text.empty() && (text.back() == '\n' || text.back() == '\r'); }

}  // namespace

IniLookup LookUpIni(std::string_view file, std::string_view section, std::string_view key) {
  const Parsed parsed = Parse(file, section, key);
  // A broken file is still searched, so callers have to look at `broken` as well as `found`.
  IniLookup lookup{.broken = parsed.broken};
  if (!parsed.value) return lookup;
  const std::optional<std::u16string> text = StringOf(UnescapedValue(*parsed.value));
  if (!text) {
    lookup.found = IniLookup::Found::kOther;
    return lookup;
  }
  lookup.found = IniLookup::Found::kString;
  lookup.value = base::Utf8FromUtf16(*text);
  return lookup;
}

std::string IniEscapedKey(std::string_view name) {
  std::string escaped;
  // Works by UTF-16 unit, as UnescapedKey() reads: "a b/c" becomes "a%20b\c", and a "%" or "\" in
  // the name becomes "%25" or "%5C".
  for (const char16_t unit : base::Utf16FromUtf8(name)) {
    const auto c = static_cast<char32_t>(unit);
    if (c == '/') {
      escaped += '\\';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.') {
      escaped += static_cast<char>(c);
    } else {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      escaped += c <= 0xFF ? "%" : "%U";
      for (int shift = c <= 0xFF ? 4 : 12; shift >= 0; shift -= 4) escaped += kHex[(c >> shift) & 0xFU];
    }
  }
  return escaped;
}

std::string IniEscapedString(std::string_view value) {
  std::u16string text = base::Utf16FromUtf8(value);
  // The wrapped form needs no doubled "@", since StringOf() strips the wrapper and returns the
  // inside as it is.
  if (text.find(u'\0') != std::u16string::npos) {
    text = u"@String(" + text + u")";
  } else if (StartsWith(text, u"@")) {
    text.insert(0, 1, u'@');
  }
  // Bytes and streamed values are written as Latin-1 escapes, the rest as
  // UTF-8.
  const bool as_utf8 =
      !(StartsWith(text, u"@ByteArray(") || StartsWith(text, u"@Variant(") || StartsWith(text, u"@DateTime("));
  std::string escaped;
  bool needs_quotes = false;
  // After "\x.." or "\0", a hex digit would read as part of it.
  bool escape_next_if_digit = false;
  const auto hex_escape = [&escaped](char32_t c) {
    constexpr std::string_view kHex = "0123456789abcdef";
    escaped += "\\x";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const auto digit = (c >> shift) & 0xFU;
      // Leading zeros are left out, but the last digit is written even when it is 0.
      if (digit != 0 || started || shift == 0) {
        escaped += kHex[digit];
        started = true;
      }
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == ';' || c == ',' || c == '=') needs_quotes = true;
    // U+0001 before "ab" is written "\x1\x61\x62". The flag stays set after each escaped digit,
    // since the new escape would swallow the next one too.
    if (escape_next_if_digit && HexValue(c) >= 0) {
      hex_escape(c);
      continue;
    }
    escape_next_if_digit = false;
    switch (c) {
      case '\0':
        escaped += "\\0";
        escape_next_if_digit = true;
        break;
      case '\a':
        escaped += "\\a";
        break;
      case '\b':
        escaped += "\\b";
        break;
      case '\f':
        escaped += "\\f";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\v':
        escaped += "\\v";
        break;
      case '"':
      case '\\':
        escaped += '\\';
        escaped += static_cast<char>(c);
        break;
      default:
        if (c <= 0x1F || (c >= 0x7F && !as_utf8)) {
          hex_escape(c);
          escape_next_if_digit = true;
        } else if (!as_utf8 || c < 0x80) {
          escaped += static_cast<char>(c);
        } else if (base::IsHighSurrogate(c) && i + 1 < text.size() && base::IsLowSurrogate(text[i + 1])) {
          // The units D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600; the low one is then
          // skipped. A surrogate without its partner becomes U+FFFD below.
          base::AppendUtf8(escaped, 0x10000 + ((c - 0xD800) << 10U) + (text[i + 1] - 0xDC00));
          ++i;
        } else {
          base::AppendUtf8(escaped, base::IsSurrogate(c) ? 0xFFFD : c);
        }
    }
  }
  // Unquoted, a ";" would start a comment, a "," would make a list, and spaces at either end would
  // be dropped on reading. Tabs need no check, as they are already written as "\t".
  if (needs_quotes || (!escaped.empty() && (escaped.front() == ' ' || escaped.back() == ' '))) {
    escaped = '"' + escaped + '"';
  }
  return escaped;
}

std::string WithIniString(std::string_view file, std::string_view section, std::string_view key,
                          std::string_view value) {
  const Parsed parsed = Parse(file, section, key);
  // What goes where, in the order of the file; at one place a "]" goes
  // before a line.
  struct Change {
    std::size_t at;
    std::size_t end;  // what it replaces ends here
    std::string text;
  };
  std::vector<Change> changes;
  for (const std::size_t at : parsed.unclosed) changes.push_back({at, at, "]"});
  const std::string line = IniEscapedKey(key) + "=" + IniEscapedString(value);
  if (parsed.value) {
    changes.push_back({parsed.value_start, parsed.value_end, IniEscapedString(value)});
  } else if (!parsed.parts.empty()) {
    // The line end comes first because the part begins right behind the section's line.
    changes.push_back({parsed.parts.back(), parsed.parts.back(), "\n" + line});
  }
  // The sort must be stable: for "[s" without its "]", both the "]" and the new line go in at 2,
  // and the "]" was pushed first. The result is "[s]" with the key on the next line.
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
  std::string written;
  written.reserve(file.size() + line.size() + section.size() + 8);
  std::size_t copied = 0;
  for (const Change& change : changes) {
    written.append(file.substr(copied, change.at - copied));
    written += change.text;
    copied = change.end;
  }
  written.append(file.substr(copied));
  // A file that is empty, or only a byte order mark, gets no line end and no blank line before its
  // first section.
  if (!EndsInLineEnd(written) && written.size() > parsed.offset) written += '\n';
  if (!parsed.value && parsed.parts.empty()) {
    // A new section, set apart from what comes before as Qt sets its
    // sections apart.
    if (written.size() > parsed.offset) written += '\n';
    written += "[" + IniEscapedKey(section) + "]\n" + line + "\n";
  }
  return written;
}

}  // namespace kalimbor::config
