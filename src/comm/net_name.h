// Names of serial ports on the network, as other serial tools spell them:
// rfc2217://HOST:PORT (telnet with the COM-PORT option) and
// socket://HOST:PORT (raw TCP). HOST is a name, an IPv4 address, or an IPv6
// address in brackets. Pure text; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalimbor::comm {

enum class NetProtocol { kRfc2217, kRaw };

struct NetName {
  NetProtocol protocol = NetProtocol::kRaw;
  std::string host;  // brackets removed
  std::uint16_t port = 0;
  bool operator==(const NetName&) const = default;
};

// Whether `name` is meant as a network port: it starts with one of the two
// schemes, well formed or not.
bool HasNetScheme(std::string_view name);

// Whether `name` is a well-formed name without its scheme (HOST:PORT), as
// someone who meant a network port may write it.
bool IsNetNameWithoutScheme(std::string_view name);

// The parts of a well-formed name; nullopt for anything else, including a
// name with a scheme whose rest is broken.
std::optional<NetName> ParseNetName(std::string_view name);

}  // namespace kalimbor::comm
