// A GNU gettext MO catalogue read from its bytes. Every offset and length is
// checked once, while reading, against the size of the file; the
// translations are then copied into a map of their own, so nothing reads the
// file's bytes afterwards and its hash table is never trusted. No Qt, so it
// can be fuzzed on its own. Any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kalimbor::catalogue {

// What is wrong with bytes that are not a catalogue this reader accepts.
class MoFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MoCatalog {
 public:
  using Entries = std::map<std::string, std::string, std::less<>>;

  MoCatalog() = default;

  // Reads `bytes` as an MO file in either byte order, format revision 0 with
  // any minor revision. Throws MoFormatError saying what is wrong. Keys are
  // the singular part of each msgid; the header entry, entries with a
  // context and empty translations are left out. Any thread.
  static MoCatalog Parse(std::span<const std::byte> bytes);

  // The singular translation of `msgid`, if the catalogue has one. Any thread.
  [[nodiscard]] std::optional<std::string_view> Find(std::string_view msgid) const;

  [[nodiscard]] const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

}  // namespace kalimbor::catalogue
