// A message from the broker as a text to show: its payload is the text
// itself, or a JSON object that also says when it was published,
//   {"text": "Veselé Vianoce", "at": "2026-12-19T14:05:00Z"},
// so that of the texts a broker keeps the newest wins at a connect. Broker
// bytes are untrusted: the JSON is read strictly, in one bounded pass. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalimbor::mqtt {

struct Payload {
  std::string text;                   // still to pass the rules of any text
  std::optional<std::int64_t> at_ms;  // when it was published, ms since 1970 UTC
  bool operator==(const Payload&) const = default;
};

// Plain text (one "\n", then one "\r", at its end dropped, as `mosquitto_pub
// -s` sends a line), or, when it begins with '{', the JSON form: an object
// with the string "text" and optionally "at", nothing else, each once,
// white space around. nullopt, with `problem` saying why, for an empty
// payload or JSON that breaks these rules.
std::optional<Payload> ParsePayload(std::string_view bytes, std::string& problem);

// ISO 8601 to the second or finer, with "Z" or an offset:
// "2026-12-19T14:05:00Z", "2026-12-19T15:05:00.250+01:00". Milliseconds
// since 1970 UTC; nullopt for anything else, a 30 February among them.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

}  // namespace kalimbor::mqtt
