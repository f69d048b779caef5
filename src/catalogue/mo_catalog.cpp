#include "catalogue/mo_catalog.h"

#include <cstdint>
#include <string>

namespace kalimbor::catalogue {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::uint64_t kHeaderSize = 28;
constexpr std::uint64_t kDescriptorSize = 8;  // length, offset
constexpr std::uint64_t kHashSlotSize = 4;
// A hash table this small is no table at all (msgfmt writes 0 or 1 when
// asked for none).
constexpr std::uint32_t kLargestIgnoredHashSize = 2;
// Separates a msgctxt from its msgid.
constexpr char kContextSeparator = '\x04';

[[noreturn]] void Fail(const std::string& what) { throw MoFormatError(what); }

// The one way into the file's bytes: every read is checked against its size.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::uint64_t size() const { return bytes_.size(); }

  // Whether `length` bytes from `offset` lie inside the file; 64-bit sums
  // of 32-bit fields cannot wrap.
  [[nodiscard]] bool Holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }

  [[nodiscard]] std::span<const std::byte> Bytes(std::uint64_t offset, std::uint64_t length,
                                                 const std::string& what) const {
    if (!Holds(offset, length)) {
      Fail(what + " (offset " + std::to_string(offset) + ", " + std::to_string(length) +
           " bytes) runs past the end of the file (" + std::to_string(size()) + " bytes)");
    }
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

  void SetSwapped(bool swapped) { swapped_ = swapped; }

  [[nodiscard]] std::uint32_t Word(std::uint64_t offset, const std::string& what) const {
    const auto word = Bytes(offset, 4, what);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto byte = static_cast<std::uint32_t>(word[swapped_ ? i : 3 - i]);
      value = (value << 8U) | byte;
    }
    return value;
  }

  // A string of `length` bytes at `offset`, which must be followed by its
  // NUL inside the file.
  [[nodiscard]] std::string_view String(std::uint64_t offset, std::uint64_t length, const std::string& what) const {
    const auto with_nul = Bytes(offset, length + 1, what);
    if (with_nul.back() != std::byte{0}) Fail(what + " is not followed by a NUL");
    return {reinterpret_cast<const char*>(with_nul.data()), static_cast<std::size_t>(length)};
  }

 private:
  std::span<const std::byte> bytes_;
  bool swapped_ = false;
};

// A plural msgid or msgstr holds its forms separated by NULs: the first is
// the singular.
std::string_view Singular(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

MoCatalog MoCatalog::Parse(std::span<const std::byte> file) {
  MoCatalog catalog;
  catalog.bytes_.assign(file.begin(), file.end());
  const std::span<const std::byte> bytes(catalog.bytes_);
  Reader reader(bytes);
  if (reader.size() < kHeaderSize) {
    Fail("the file is shorter than the " + std::to_string(kHeaderSize) + "-byte header (" +
         std::to_string(reader.size()) + " bytes)");
  }
  // Read in little-endian order first: the magic tells the file's order.
  const std::uint32_t magic = reader.Word(0, "the magic number");
  if (magic != kMagic && magic != kMagicSwapped) Fail("the file does not start with the MO magic number");
  reader.SetSwapped(magic == kMagicSwapped);

  const std::uint32_t revision = reader.Word(4, "the format revision");
  if (const std::uint32_t major = revision >> 16U; major != 0) {
    // A reader must not guess at another major revision's layout.
    Fail("unsupported format revision " + std::to_string(major) + "." + std::to_string(revision & 0xffffU));
  }
  const std::uint64_t count = reader.Word(8, "the number of strings");
  const std::uint64_t originals = reader.Word(12, "the offset of the original strings");
  const std::uint64_t translations = reader.Word(16, "the offset of the translations");
  const std::uint64_t hash_size = reader.Word(20, "the size of the hash table");
  const std::uint64_t hash_offset = reader.Word(24, "the offset of the hash table");

  (void)reader.Bytes(originals, count * kDescriptorSize, "the table of original strings");
  (void)reader.Bytes(translations, count * kDescriptorSize, "the table of translations");
  // Never read: the map below replaces it. It must still lie in the file.
  if (hash_size > kLargestIgnoredHashSize) (void)reader.Bytes(hash_offset, hash_size * kHashSlotSize, "the hash table");

  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    const std::uint64_t original_at = originals + i * kDescriptorSize;
    const std::uint64_t translation_at = translations + i * kDescriptorSize;
    const std::string_view msgid =
        reader.String(reader.Word(original_at + 4, "original string " + number),
                      reader.Word(original_at, "original string " + number), "original string " + number);
    const std::string_view msgstr =
        reader.String(reader.Word(translation_at + 4, "translation " + number),
                      reader.Word(translation_at, "translation " + number), "translation " + number);
    // The empty msgid is the header, not a translation.
    if (msgid.empty() || msgid.find(kContextSeparator) != std::string_view::npos) continue;
    const std::string_view translated = Singular(msgstr);
    if (translated.empty()) continue;
    catalog.entries_.emplace(Singular(msgid), translated);
  }
  return catalog;
}

std::optional<std::string_view> MoCatalog::Find(std::string_view msgid) const {
  const auto found = entries_.find(msgid);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kalimbor::catalogue
