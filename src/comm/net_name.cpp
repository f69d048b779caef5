/*
 * Splits a network port's name into protocol, host and port, working from left to right.
 * ParseNetName cuts the scheme and then the host off its own view of the text, so what remains
 * must be a colon and the port. Only the spelling is checked; nothing is looked up. The host is
 * copied into the result at the end, which therefore keeps no view of the caller's text.
 */
#include "comm/net_name.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kalimbor::comm {

namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kRawScheme = "socket://";
constexpr std::size_t kMaxHost = 253;  // the longest DNS name

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A host name or a dotted IPv4 address: letters, digits, '-' and '.'.
bool PlainHost(std::string_view host) {
  // Only the first character is held to more than the allowed set: "a..b" and "host-" pass.
  if (host.empty() || host.size() > kMaxHost || host.front() == '-' || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// What may stand between brackets: hex digits, ':' and, for an embedded
// IPv4 tail, '.'. The resolver has the last word on the rest.
bool BracketHost(std::string_view host) {
  if (host.size() < 2 || host.size() > 45 || host.find(':') == std::string_view::npos) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return IsHex(c) || c == ':' || c == '.'; });
}

}  // namespace

bool HasNetScheme(std::string_view name) { return name.starts_with(kRfc2217Scheme) || name.starts_with(kRawScheme); }

// Either scheme would give the same answer, as both share the host and port rules. A name that
// already has a scheme fails, since its own "://" lands where the port belongs.
bool IsNetNameWithoutScheme(std::string_view name) {
  std::string whole(kRawScheme);
  whole += name;
  return ParseNetName(whole).has_value();
}

std::optional<NetName> ParseNetName(std::string_view name) {
  NetName parsed;
  if (name.starts_with(kRfc2217Scheme)) {
    parsed.protocol = NetProtocol::kRfc2217;
    name.remove_prefix(kRfc2217Scheme.size());
  } else if (name.starts_with(kRawScheme)) {
    parsed.protocol = NetProtocol::kRaw;
    name.remove_prefix(kRawScheme.size());
  } else {
    return std::nullopt;
  }

  std::string_view host;
  if (name.starts_with('[')) {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[::1]:4000" has `close` at 4, giving "::1" and leaving ":4000"; "[]" gives an empty host,
    // which BracketHost refuses.
    host = name.substr(1, close - 1);
    if (!BracketHost(host)) return std::nullopt;
    name.remove_prefix(close + 1);
  } else {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = name.substr(0, colon);
    if (!PlainHost(host)) return std::nullopt;
    // The colon stays, so both branches leave ":PORT" for the check below.
    name.remove_prefix(colon);
  }

  // ":PORT" and nothing after it: no path, no user, no second colon.
  if (!name.starts_with(':') || name.size() < 2 || name.size() > 6) return std::nullopt;
  name.remove_prefix(1);
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), port);
  // Five digits reach 99999, so 70000 parses and is refused here; leading zeros pass, "00080"
  // being 80.
  if (error != std::errc() || end != name.data() + name.size() || port == 0 || port > 65535) return std::nullopt;

  parsed.host = std::string(host);
  parsed.port = static_cast<std::uint16_t>(port);
  return parsed;
}

}  // namespace kalimbor::comm
