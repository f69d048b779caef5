/*
 * Turns the bytes of a message into a text to show, with its time when the message gives one.
 * ParsePayload picks the form by the first byte: plain text is copied, while an object goes to a
 * Reader, which walks the bytes once and hands the string of "at" to ParseIsoTime. That function
 * checks the range of each field before it counts the days and takes off the offset. A failure
 * comes back as nullopt; ParsePayload also puts the reason in `problem`, which a success leaves
 * untouched.
 */
#include "mqtt/payload.h"

#include <array>

namespace kalimbor::mqtt {

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `code` must be at most 0x10FFFF and no surrogate, which String sees to before it calls. The
// first byte tells the length, the later ones carry six bits each: 0xE9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0U | (code >> 6U));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0U | (code >> 12U));
    out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  } else {
    out += static_cast<char>(0xF0U | (code >> 18U));
    out += static_cast<char>(0x80U | ((code >> 12U) & 0x3FU));
    out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  }
}

// One pass over the bytes, never back: each step looks at most a few bytes
// ahead, within the input.
class Reader {
 public:
  // Only views the bytes: their owner must outlive the Reader.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<Payload> Object(std::string& problem) {
    Payload payload;
    bool has_text = false;
    bool has_at = false;
    SkipSpace();
    if (!Take('{')) return Fail(problem, "no object");
    SkipSpace();
    // The loop below wants a name after '{' and after each ',', so the empty object has to be
    // caught here. The same rule makes a trailing comma an error.
    if (Take('}')) return Problem(problem, "the JSON message has no \"text\"");
    for (;;) {
      SkipSpace();
      std::string name;
      if (!String(name, problem)) return std::nullopt;
      SkipSpace();
      if (!Take(':')) return Fail(problem, "no ':' after a name");
      SkipSpace();
      if (name == "text") {
        if (has_text) return Problem(problem, "the JSON message has \"text\" twice");
        has_text = true;
        // String appends, so its target must start empty; refusing a second "text" keeps it so.
        if (!String(payload.text, problem)) return std::nullopt;
      } else if (name == "at") {
        if (has_at) return Problem(problem, "the JSON message has \"at\" twice");
        has_at = true;
        std::string at;
        if (!String(at, problem)) return std::nullopt;
        payload.at_ms = ParseIsoTime(at);
        if (!payload.at_ms) {
          return Problem(problem, "the JSON message's \"at\" is no time such as 2026-12-19T14:05:00Z");
        }
      } else {
        return Problem(problem, R"(the JSON message has a member other than "text" and "at")");
      }
      SkipSpace();
      if (Take(',')) continue;
      if (Take('}')) break;
      return Fail(problem, "neither ',' nor '}' after a value");
    }
    SkipSpace();
    if (at_ < bytes_.size()) return Fail(problem, "more after the object");
    if (!has_text) return Problem(problem, "the JSON message has no \"text\"");
    return payload;
  }

 private:
  void SkipSpace() {
    while (at_ < bytes_.size() && Space(bytes_[at_])) ++at_;
  }
  bool Take(char c) {
    if (at_ >= bytes_.size() || bytes_[at_] != c) return false;
    ++at_;
    return true;
  }
  static std::nullopt_t Problem(std::string& problem, const std::string& what) {
    problem = what;
    return std::nullopt;
  }
  // For broken syntax, with the place where reading stopped. Problem, which gives no place, is for
  // members that break the rules of the message.
  std::nullopt_t Fail(std::string& problem, const std::string& what) const {
    Broke(problem, what);
    return std::nullopt;
  }
  // at_ is the index of the next unread byte; + 1 makes the count start at 1. The false lets
  // String return this call directly.
  bool Broke(std::string& problem, const std::string& what) const {
    problem = "the JSON message is broken at byte " + std::to_string(at_ + 1) + ": " + what;
    return false;
  }

  // A JSON string, its escapes undone; UTF-8 is checked with the text.
  bool String(std::string& out, std::string& problem) {
    if (!Take('"')) return Broke(problem, "no string where one belongs");
    while (at_ < bytes_.size()) {
      const char c = bytes_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Broke(problem, "a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash was the last byte: this leaves the loop, so it is reported as a string without
      // its end.
      if (at_ >= bytes_.size()) break;
      const char escape = bytes_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<std::uint32_t> code = Unit();
          if (!code) return Broke(problem, "\\u without four hexadecimal digits");
          if (*code >= 0xDC00 && *code <= 0xDFFF) return Broke(problem, "a low surrogate alone");
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            std::optional<std::uint32_t> low;
            if (Take('\\') && Take('u')) low = Unit();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return Broke(problem, "a high surrogate without its low one");
            *code = 0x10000 + ((*code - 0xD800) << 10U) + (*low - 0xDC00);
          }
          AppendUtf8(out, *code);
          break;
        }
        default:
          // Back onto the escape letter, so that the reported position is its own and not that of
          // the byte after it.
          --at_;
          return Broke(problem, "an unknown escape");
      }
    }
    return Broke(problem, "a string without its end");
  }

  // at_ moves only once all four digits are good, so a failure is reported where the first digit
  // belongs.
  std::optional<std::uint32_t> Unit() {
    // at_ never passes the size, so the subtraction cannot wrap.
    if (bytes_.size() - at_ < 4) return std::nullopt;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = Hex(bytes_[at_ + static_cast<std::size_t>(i)]);
      if (digit < 0) return std::nullopt;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    at_ += 4;
    return code;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Digits at `text[from, from + count)` as a number; -1 when one is no digit.
int Number(std::string_view text, std::size_t from, std::size_t count) {
  // The range must lie within `text`, as nothing here checks it. Callers ask for at most four
  // digits, which an int holds easily.
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  const int y = month <= 2 ? year - 1 : year;
  // Division rounds towards zero; the - 399 makes it round down for the -1 that January of year 0
  // gives, so year_of_era stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days, and 719468 is the count at 1970-01-01. 2026-12-19 has era 5,
  // day_of_year 293 and day_of_era 9789: 730485 + 9789 - 719468 = 20806.
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

int DaysIn(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` must be 1 to 12, since it indexes the table.
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

std::optional<Payload> ParsePayload(std::string_view bytes, std::string& problem) {
  if (bytes.empty()) {
    // What a publisher sends to remove a retained text: no text to show.
    problem = "the message is empty";
    return std::nullopt;
  }
  // Only the very first byte decides: with a space before the brace the message is plain text.
  if (bytes.front() == '{') return Reader(bytes).Object(problem);
  // In this order "a\r\n" loses both, while "a\n\n" keeps one "\n". A lone "\n" becomes an empty
  // text, not a failure.
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  return Payload{.text = std::string(bytes), .at_ms = std::nullopt};
}

std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
  // 2026-12-19T14:05:00, then an optional fraction, then Z or +HH:MM.
  if (text.size() < 20 || text.size() > 40) return std::nullopt;
  // The length check above makes every fixed position up to 19 readable.
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  const int year = Number(text, 0, 4);
  const int month = Number(text, 5, 2);
  const int day = Number(text, 8, 2);
  const int hour = Number(text, 11, 2);
  const int minute = Number(text, 14, 2);
  const int second = Number(text, 17, 2);
  // Number's -1 fails these ranges too. The month is tested before DaysIn uses it as an index. A
  // leap second, 60, is refused.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  int millis = 0;
  if (text[at] == '.') {
    ++at;
    const std::size_t digits_from = at;
    int scale = 100;
    // ".25" adds 2 * 100 + 5 * 10 = 250. After three digits scale is 0, so finer ones are cut off,
    // not rounded.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == digits_from || at - digits_from > 9) return std::nullopt;
  }
  int offset_minutes = 0;
  // Both forms must end exactly at the end of the text; the length is compared first, so `at` is
  // not read when a fraction ran to the end.
  const bool utc = at + 1 == text.size() && text[at] == 'Z';
  if (utc) {
    // No offset.
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const int hours = Number(text, at + 1, 2);
    const int minutes = Number(text, at + 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
    offset_minutes = (hours * 60 + minutes) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Local time is UTC plus the offset, so the offset is taken off: 15:05 at +01:00 is 14:05 UTC.
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
                               std::int64_t{minute} * 60 + second - std::int64_t{offset_minutes} * 60;
  return seconds * 1000 + millis;
}

}  // namespace kalimbor::mqtt
