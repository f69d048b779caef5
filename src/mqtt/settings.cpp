/*
 * Checks what the user gives for the broker and splits it into parts. ParseBroker eats the URL
 * from the left, in the order scheme, user, host, port, and each step leaves the next one only
 * what remains. The two topic checks share one walk over the levels, told whether wildcards may
 * appear. ReadPassword takes one line from a file of bounded size. ParseBroker and ReadPassword
 * answer a failure with nullopt and a reason in `problem`.
 */
#include "mqtt/settings.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "base/regular_file.h"
#include "base/utf8.h"

namespace kalimbor::mqtt {

namespace {

constexpr std::size_t kLongestTopic = 65535;
// A password file is a line; anything much longer is not one.
constexpr std::size_t kLongestPasswordFile = std::size_t{64} * 1024;

// Spelled out as ranges, so the process locale has no say, as it would with isalnum.
bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Levels as MQTT reads them: a wildcard only alone in its level, '#' only
// in the last.
bool ValidLevels(std::string_view topic, bool wildcards) {
  // The limit counts bytes, not characters: MQTT sends a string's length in 16 bits.
  if (topic.empty() || topic.size() > kLongestTopic || !base::IsUtf8(topic)) return false;
  if (topic.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    // Empty levels pass, as in "/a", "a//b" or "a/": after a last '/', start equals the size and
    // the level is "".
    const std::size_t end = topic.find('/', start);
    const std::string_view level = topic.substr(start, end == std::string_view::npos ? end : end - start);
    const bool has_plus = level.find('+') != std::string_view::npos;
    const bool has_hash = level.find('#') != std::string_view::npos;
    if ((has_plus || has_hash) && !wildcards) return false;
    // "a/+/b" passes, "a/b+" does not.
    if (has_plus && level != "+") return false;
    // No further '/' may follow: "a/#" passes, "#/a" does not.
    if (has_hash && (level != "#" || end != std::string_view::npos)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::optional<Broker> ParseBroker(std::string_view url, std::string& problem) {
  Broker broker;
  if (url.starts_with("mqtts://")) {
    broker.tls = true;
    broker.port = 8883;
    url.remove_prefix(8);
  } else if (url.starts_with("mqtt://")) {
    // The port stays at Broker's default, 1883, unless the URL names one.
    url.remove_prefix(7);
  } else {
    problem = "a broker is written mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return std::nullopt;
  }
  // The last '@' splits, so a user name may hold one itself: "a@b@host" gives user "a@b" and host
  // "host".
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) {
    broker.user = std::string(url.substr(0, at));
    url.remove_prefix(at + 1);
    // Tested before the other rules for the name, so that USER:PASSWORD gets the advice that
    // helps.
    if (broker.user.find(':') != std::string::npos) {
      problem = "a password is never taken from the command line, where ps shows it: use --mqtt-password-file";
      return std::nullopt;
    }
    // The length 2 is needed: without it the view would end at the NUL and search for nothing.
    if (broker.user.empty() || !base::IsUtf8(broker.user) ||
        broker.user.find_first_of(std::string_view("\0/", 2)) != std::string::npos) {
      problem = "the broker's user name is empty or has a character it cannot have";
      return std::nullopt;
    }
  }
  std::string_view rest;
  // Brackets come first because the colons of an IPv6 address would otherwise be taken for the
  // start of the port.
  if (url.starts_with('[')) {
    const std::size_t close = url.find(']');
    if (close == std::string_view::npos) {
      problem = "an IPv6 address needs its closing bracket";
      return std::nullopt;
    }
    // In "[::1]:8883" close is 4, so the host is "::1" and rest is ":8883".
    broker.host = std::string(url.substr(1, close - 1));
    rest = url.substr(close + 1);
    if (broker.host.empty() || broker.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      problem = "the address in brackets is no IPv6 address";
      return std::nullopt;
    }
  } else {
    const std::size_t colon = url.find(':');
    broker.host = std::string(url.substr(0, colon));
    // `rest` keeps its colon, so "host:" can be told from "host": the first is refused, the second
    // gets the default port.
    rest = colon == std::string_view::npos ? std::string_view() : url.substr(colon);
    if (broker.host.empty()) {
      problem = "the broker's host is missing";
      return std::nullopt;
    }
    for (const char c : broker.host) {
      if (!HostCharacter(c)) {
        problem = "the broker's host has a character no host name has";
        return std::nullopt;
      }
    }
  }
  if (!rest.empty()) {
    if (!rest.starts_with(':') || rest.size() == 1) {
      problem = "the broker's port is missing after the colon";
      return std::nullopt;
    }
    const std::string_view digits = rest.substr(1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first character that is no digit, so "1883x" is caught by `end`; a
    // number too big for unsigned is caught by `error`.
    if (error != std::errc{} || end != digits.data() + digits.size() || port == 0 || port > 65535) {
      problem = "the broker's port is no number from 1 to 65535";
      return std::nullopt;
    }
    broker.port = static_cast<std::uint16_t>(port);
  }
  return broker;
}

bool ValidFilter(std::string_view topic) { return ValidLevels(topic, true); }

bool ValidTopic(std::string_view topic) { return ValidLevels(topic, false); }

std::optional<std::string> ReadPassword(const std::string& file, std::string& problem) {
  const base::FileRead read = base::ReadRegularFile(file, {.max_bytes = kLongestPasswordFile});
  // Only kRead may leave the switch by break: each other status has to return, or its bytes would
  // be taken for a password.
  switch (read.status) {
    case base::FileRead::Status::kRead:
      break;
    case base::FileRead::Status::kMissing:
      problem = std::generic_category().message(ENOENT);
      return std::nullopt;
    case base::FileRead::Status::kNotAFile:
      problem = "it is no plain file";
      return std::nullopt;
    case base::FileRead::Status::kTooLarge:
      problem = "it is far too long for a password";
      return std::nullopt;
    case base::FileRead::Status::kUnreadable:
      problem = std::generic_category().message(read.error);
      return std::nullopt;
  }
  // Without a "\n" find gives npos and the whole file is the line. Later lines are ignored.
  std::string line = read.bytes.substr(0, read.bytes.find('\n'));
  // Drops the "\r" of a file with Windows line ends; spaces stay part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    problem = "its first line is empty";
    return std::nullopt;
  }
  return line;
}

}  // namespace kalimbor::mqtt
