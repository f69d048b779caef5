/*
 * Turns a port's name into one path component by escaping it bytewise and, if that is too long,
 * swapping its tail for a hash of the name as given.
 */
#include "holder/place.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace kalimbor::holder {

namespace {

bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// FNV-1a: only to tell long names apart, not a secret.
std::uint64_t Hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Unsigned first: a negative char would sign-extend and flip the upper bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string SocketName(std::string_view stable_name, std::size_t longest) {
  std::string_view name = stable_name;
  if (name.starts_with("/dev/")) name.remove_prefix(5);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // '%' is escaped as well, so "a/b" (a%2Fb) and a literal "a%2Fb" (a%252Fb) stay apart.
    if (Plain(c) || (c == '.' && i > 0)) {
      out += c;
    } else {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), "%%%02X", static_cast<unsigned char>(c));
      out += hex.data();
    }
  }
  if (out.empty()) out = "%00";
  constexpr std::size_t kHash = 17;  // "~" and 16 hex digits
  if (out.size() > longest) {
    std::array<char, kHash + 1> hash{};
    std::snprintf(hash.data(), hash.size(), "~%016llx", static_cast<unsigned long long>(Hash(stable_name)));
    // With 80, 63 characters stay before the 17 of the hash; the cut may split an escape.
    out = out.substr(0, longest > kHash ? longest - kHash : 0) + hash.data();
  }
  return out;
}

}  // namespace kalimbor::holder
