// A GNU gettext MO catalogue read from its bytes. Every offset and length is
// checked once, while reading, against the size of the file; the catalogue
// keeps one copy of the file and a map of its own into it, so its hash table
// is never trusted, and strings that overlap in the file (which the format
// allows) cost no more memory than the file itself. No Qt, so it can be
// fuzzed on its own. Any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::catalogue {

// What is wrong with bytes that are not a catalogue this reader accepts.
class MoFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MoCatalog {
 public:
  // Views into the catalogue's own copy of the file.
  using Entries = std::map<std::string_view, std::string_view, std::less<>>;

  MoCatalog() = default;
  // Moving keeps the copy's buffer, so the views stay valid; a copy would not.
  MoCatalog(MoCatalog&&) noexcept = default;
  MoCatalog& operator=(MoCatalog&&) noexcept = default;
  MoCatalog(const MoCatalog&) = delete;
  MoCatalog& operator=(const MoCatalog&) = delete;
  ~MoCatalog() = default;

  // Reads `file` as an MO file in either byte order, format revision 0 with
  // any minor revision. Throws MoFormatError saying what is wrong. Keys are
  // the singular part of each msgid; the header entry, entries with a
  // context and empty translations are left out. Any thread.
  static MoCatalog Parse(std::span<const std::byte> file);

  // The singular translation of `msgid`, if the catalogue has one. Any thread.
  [[nodiscard]] std::optional<std::string_view> Find(std::string_view msgid) const;

  // Every entry. Any thread.
  [[nodiscard]] const Entries& entries() const { return entries_; }

 private:
  std::vector<std::byte> bytes_;
  Entries entries_;
};

}  // namespace kalimbor::catalogue
