#include "mqtt/status.h"

#include <array>
#include <cstdio>

#include "base/utf8.h"

namespace kalimbor::mqtt {

namespace {

// JSON must be UTF-8: a byte that is not (a port name from a command line
// may hold one) reads as U+FFFD, not as a message the broker's readers
// cannot parse.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const std::size_t length = base::Utf8SequenceLength(text);
    // Only the one bad byte is dropped, so reading resumes at the next and valid text after it
    // survives; each bad byte gives its own mark.
    if (length == 0) {
      out += "\uFFFD";
      text.remove_prefix(1);
      continue;
    }
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    if (length > 1) {
      out.append(text.substr(0, length));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      std::array<char, 8> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte);
      out += escaped.data();
    } else {
      out += c;
    }
    text.remove_prefix(length);
  }
  out += '"';
}

void AppendOptional(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    AppendString(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

std::string StatusJson(const Status& status) {
  std::string out = "{\"online\": ";
  out += status.online ? "true" : "false";
  out += ", \"port\": ";
  AppendString(out, status.port);
  out += ", \"open\": ";
  out += status.open ? "true" : "false";
  out += ", \"dsr\": ";
  out += status.dsr ? "true" : "false";
  out += ", \"text\": ";
  AppendOptional(out, status.text);
  out += ", \"sent_at\": ";
  AppendOptional(out, status.sent_at);
  out += ", \"error\": ";
  AppendOptional(out, status.error);
  out += '}';
  return out;
}

std::string IsoUtc(std::chrono::system_clock::time_point when) {
  // The civil calendar of C++20, the same on every platform (Windows has
  // no gmtime_r).
  using namespace std::chrono;
  const auto second = floor<seconds>(when);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss time{second - day};
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text.data();
}

}  // namespace kalimbor::mqtt
