// What the command line says of the MQTT broker a holder takes texts from
// and publishes its status to: the broker's name, the topics, the files of
// the password and the certificates. Pure text and a file read; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::mqtt {

struct Broker {
  bool tls = false;  // mqtts://
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 1883;
  std::string user;  // empty: none
  bool operator==(const Broker&) const = default;
};

// mqtt://[USER@]HOST[:PORT] (1883) or mqtts://[USER@]HOST[:PORT] (8883),
// HOST a name, an IPv4 address or an IPv6 address in brackets. nullopt,
// with `problem` saying what is wrong, for anything else.
std::optional<Broker> ParseBroker(std::string_view url, std::string& problem);

// A topic to subscribe to: MQTT's wildcards in their places ('+' a whole
// level, '#' the last), UTF-8, no NUL, at most 65535 bytes.
bool ValidFilter(std::string_view topic);
// A topic to publish to: the same, without wildcards.
bool ValidTopic(std::string_view topic);

struct Settings {
  Broker broker;
  std::vector<std::string> topics;
  std::string status_topic;  // empty: no status is published
  std::string password_file;
  std::string cafile;
  std::string cert;
  std::string key;
  std::chrono::seconds keepalive{30};
};

// The first line of `file`, its end left off: the broker's password. Read
// with a bound; nullopt, with `problem`, when it cannot be read or holds no
// line.
std::optional<std::string> ReadPassword(const std::string& file, std::string& problem);

}  // namespace kalimbor::mqtt
