// The display's status as the holder publishes it (retained) to its status
// topic, and as its last will says it once it is gone. Pure data and text;
// any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kalimbor::mqtt {

struct Status {
  bool online = true;
  std::string port;  // the name as given
  bool open = false;
  bool dsr = false;
  std::optional<std::string> text;     // the last text shown
  std::optional<std::string> sent_at;  // when, ISO 8601 UTC
  std::optional<std::string> error;    // the last failure, cleared by a send
  bool operator==(const Status&) const = default;
};

// {"online": true, "port": "/dev/ttyUSB0", "open": true, "dsr": false,
//  "text": "Zatvorené", "sent_at": "2026-12-19T14:05:00Z", "error": null},
// on one line, every string escaped as JSON wants.
std::string StatusJson(const Status& status);

// `when` as ISO 8601 in UTC, to the second: "2026-12-19T14:05:00Z".
std::string IsoUtc(std::chrono::system_clock::time_point when);

}  // namespace kalimbor::mqtt
