// Fuzzes the reader of the broker's payloads (plain text, or the JSON form
// with its time): any bytes end in a payload or a problem, never a crash;
// a payload read from the JSON form, written again as JSON, reads back the
// same; and a time it takes, written again, is the same time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "mqtt/payload.h"

namespace {

std::string Escaped(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      std::array<char, 8> escape{};
      std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
      out += escape.data();
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Milliseconds since 1970 as 2026-12-19T12:00:00.000Z.
std::string Iso(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t millis = ms % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Civil from days, proleptic Gregorian.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60), static_cast<long long>(millis));
  return text.data();
}

// Years 0000 to 9999, all that four digits write.
bool Writable(std::int64_t ms) { return ms >= -62167219200000 && ms < 253402300800000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const std::optional<kalimbor::mqtt::Payload> payload = kalimbor::mqtt::ParsePayload(bytes, problem);
  if (!payload && problem.empty()) std::abort();
  if (payload && !bytes.empty() && bytes.front() == '{' && (!payload->at_ms || Writable(*payload->at_ms))) {
    std::string again = "{\"text\": " + Escaped(payload->text);
    if (payload->at_ms) again += ", \"at\": \"" + Iso(*payload->at_ms) + "\"";
    again += "}";
    std::string second_problem;
    const std::optional<kalimbor::mqtt::Payload> read_again = kalimbor::mqtt::ParsePayload(again, second_problem);
    if (!read_again || *read_again != *payload) std::abort();
  }
  if (const std::optional<std::int64_t> ms = kalimbor::mqtt::ParseIsoTime(bytes)) {
    if (Writable(*ms) && kalimbor::mqtt::ParseIsoTime(Iso(*ms)) != ms) std::abort();
  }
  return 0;
}
