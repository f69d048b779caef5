// The MO reader against catalogues made by GNU msgfmt, in both byte orders
// and with and without a hash table, and against broken files.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalogue/mo_catalog.h"
#include "support/catalogue_support.h"

namespace kalimbor::testing {
namespace {

using catalogue::MoCatalog;
using catalogue::MoFormatError;
using Bytes = std::vector<std::byte>;

// What sk_default.po holds as translations, as the reader keys them.
using Map = std::map<std::string, std::string, std::less<>>;

// Takes the pairs from entries(), not through Find, so that a whole catalogue can be compared at
// once. emplace keeps the first of two equal msgids, so a duplicate would not show in the result.
Map Copied(const MoCatalog& catalog) {
  Map copy;
  for (const auto& [msgid, msgstr] : catalog.entries()) copy.emplace(msgid, msgstr);
  return copy;
}

// Compared as a whole, so an entry too many fails like a missing one; a change to the translations
// in sk_default.po has to be made here too.
const Map kSkDefault = {
    {"Unable to open com port", "Port sa nepodarilo otvoriť"},
    {"EscapeCommFunction function failed", "Funkcia EscapeCommFunction zlyhala"},
    {" (win error code: %d)", " (kód chyby systému: %d)"},
    {"Runtime error %d: %s", "Chyba behu %d: %s"},
    {"%d byte", "%d bajt"},
    {"Kalimbor", "Kalimbor preložený"},
    {"Editovanie textu:", "Text editing:"},
    {"stav", "state"},
    {"odosielam", "sending"},
    {"odoslané", "sent"},
    {"Pripoj", "Connect"},
    {"Pripojiť", "Connect again"},
    {"Odpojiť", "Disconnect"},
    {"Odošli", "Send"},
    {"Text", "Some text"},
    {"COM1", "Port 1"},
    {"COM2", "Port 2"},
};

// Puts the word together byte by byte, highest first, so neither the machine's byte order nor
// alignment matters. The little-endian bytes de 12 04 95 are taken from the back: 0x95, 0x9504,
// 0x950412, 0x950412de. An offset past the end throws std::out_of_range through at().
std::uint32_t WordAt(const Bytes& bytes, std::size_t at, bool big) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8U) | static_cast<std::uint32_t>(bytes.at(at + (big ? i : 3 - i)));
  }
  return value;
}

// The inverse of WordAt: i = 0 is the lowest byte, which goes to `at` in a little-endian file and
// to `at` + 3 in a big-endian one. It overwrites and never grows the vector, so the four bytes
// must exist already.
void PutWord(Bytes& bytes, std::size_t at, std::uint32_t value, bool big) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes.at(at + (big ? 3 - i : i)) = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
  }
}

class MoReaderTest : public ::testing::Test {
 protected:
  // Each call writes the same out.mo again, but the bytes are returned as a copy, so an earlier
  // result stays good after a later call.
  Bytes Msgfmt(const std::string& po, const std::vector<std::string>& options = {}) {
    const auto mo = dir.path() / "out.mo";
    Compile(PoFixture(po), mo, options);
    return ReadBytes(mo);
  }

  TempDir dir;
};

TEST_F(MoReaderTest, MsgfmtOutputInEveryLayoutReadsTheSame) {
  struct Layout {
    std::vector<std::string> options;
    bool big;
    bool hashed;
  };
  // Without options msgfmt is expected to write a little-endian file with a hash table; the two
  // checks on the bytes below fail if a layout is not what its row says.
  const std::vector<Layout> layouts = {
      {{}, false, true},
      {{"--endianness=big"}, true, true},
      {{"--no-hash"}, false, false},
      {{"--endianness=big", "--no-hash"}, true, false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(::testing::PrintToString(layout.options));
    const Bytes bytes = Msgfmt("sk_default.po", layout.options);
    // The file is what it claims to be.
    ASSERT_EQ(bytes.at(0), static_cast<std::byte>(layout.big ? 0x95U : 0xdeU));
    // The word at 20 is the number of hash slots; 2 or fewer count as no table, as in the two-slot
    // case of the next test but one.
    EXPECT_EQ(WordAt(bytes, 20, layout.big) > 2, layout.hashed);

    const MoCatalog catalog = MoCatalog::Parse(bytes);
    // No header, no second plural form, no entry with a context.
    EXPECT_EQ(Copied(catalog), kSkDefault);
    EXPECT_EQ(catalog.Find("Unable to open com port"), "Port sa nepodarilo otvoriť");
    // Three lookups that must miss: the header's empty msgid, the plural of "%d byte", whose entry
    // is keyed by the singular alone, and a text that has no translation.
    EXPECT_EQ(catalog.Find(""), std::nullopt);
    EXPECT_EQ(catalog.Find("%d bytes"), std::nullopt);
    EXPECT_EQ(catalog.Find("SetupComm function failed"), std::nullopt);
  }
}

TEST_F(MoReaderTest, CatalogueWithoutTranslationsIsValid) {
  EXPECT_TRUE(MoCatalog::Parse(Msgfmt("header_only.po")).entries().empty());
  // No strings at all: the header alone.
  Bytes empty(28);
  // The other words stay zero: revision 0.0, no strings, no hash slots. Both tables start at 28,
  // which is the end of the file, and that is in range because they need 0 bytes.
  PutWord(empty, 0, 0x950412de, false);
  PutWord(empty, 12, 28, false);
  PutWord(empty, 16, 28, false);
  EXPECT_TRUE(MoCatalog::Parse(empty).entries().empty());
}

// Changes that leave a catalogue readable: what the reader does not trust
// it does not need.
TEST_F(MoReaderTest, WhatIsNotReadCannotBreakIt) {
  struct Case {
    const char* name;
    std::function<void(Bytes&, bool)> change;
  };
  const std::vector<Case> cases = {
      {"a later minor revision", [](Bytes& b, bool big) { PutWord(b, 4, 1, big); }},
      {"no hash table, its offset past the end",
       [](Bytes& b, bool big) {
         // With no slots there is no table to place, so even an offset near 4 GiB must not be
         // looked at.
         PutWord(b, 20, 0, big);
         PutWord(b, 24, 0xFFFFFFF0, big);
       }},
      {"a hash table of two slots past the end",
       [](Bytes& b, bool big) {
         // Two slots still count as no table. With the slot count msgfmt wrote, the same offset is
         // refused in BrokenFilesAreRefusedWithTheReason.
         PutWord(b, 20, 2, big);
         PutWord(b, 24, 0xFFFFFFF0, big);
       }},
      {"hash slots pointing nowhere",
       [](Bytes& b, bool big) {
         // Count and place are read from the file itself, so every slot is spoiled whatever size
         // msgfmt chose. The entries must still come out whole, through the string tables alone.
         const std::uint32_t size = WordAt(b, 20, big);
         const std::uint32_t at = WordAt(b, 24, big);
         for (std::uint32_t i = 0; i < size; ++i) PutWord(b, at + 4 * i, 0xFFFFFFFF, big);
       }},
      {"bytes after the last string", [](Bytes& b, bool) { b.resize(b.size() + 5, std::byte{0x7F}); }},
  };
  for (const bool big : {false, true}) {
    const Bytes good =
        Msgfmt("sk_default.po", big ? std::vector<std::string>{"--endianness=big"} : std::vector<std::string>{});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      // The change edits in place, so each case gets a fresh copy of the good bytes.
      Bytes bytes = good;
      c.change(bytes, big);
      EXPECT_EQ(Copied(MoCatalog::Parse(bytes)), kSkDefault);
    }
  }
}

TEST_F(MoReaderTest, BrokenFilesAreRefusedWithTheReason) {
  // Offsets in a msgfmt file: header, originals' descriptors at 28, then
  // the translations' descriptors, the hash table, the strings.
  struct Case {
    const char* name;
    std::function<void(Bytes&, bool)> change;
    // A part of the message only; the reader may say more around it.
    const char* reason;
  };
  // A descriptor is 8 bytes, the length first and the offset 4 bytes after it. With the table at
  // 28, string 3 has its length at 28 + 8 * 3 = 52 and its offset at 56.
  const auto original = [](Bytes& b, bool big, std::uint32_t index) {
    return static_cast<std::size_t>(WordAt(b, 12, big)) + std::size_t{8} * index;
  };
  const auto translation = [](Bytes& b, bool big, std::uint32_t index) {
    return static_cast<std::size_t>(WordAt(b, 16, big)) + std::size_t{8} * index;
  };
  // Several values are picked to catch sums done in 32 bits. A count of 0xFFFFFFFF times 8 wraps
  // to 0xFFFFFFF8, and adding the table's start of 28 wraps again to 20, which would look like a
  // place inside the file. A translations' table put 8 bytes before the end has room for one
  // descriptor only.
  const std::vector<Case> cases = {
      {"empty", [](Bytes& b, bool) { b.clear(); }, "shorter than the 28-byte header (0 bytes)"},
      {"a header cut short", [](Bytes& b, bool) { b.resize(27); }, "shorter than the 28-byte header (27 bytes)"},
      {"bad magic", [](Bytes& b, bool big) { PutWord(b, 0, 0x950412df, big); }, "MO magic number"},
      {"major revision 1", [](Bytes& b, bool big) { PutWord(b, 4, 0x00010000, big); },
       "unsupported format revision 1.0"},
      {"more strings than the file holds", [](Bytes& b, bool big) { PutWord(b, 8, 0xFFFFFFFF, big); },
       "the table of original strings"},
      {"originals' table past the end", [](Bytes& b, bool big) { PutWord(b, 12, 0xFFFFFFF0, big); },
       "the table of original strings"},
      {"translations' table running off the end",
       [](Bytes& b, bool big) { PutWord(b, 16, static_cast<std::uint32_t>(b.size() - 8), big); },
       "the table of translations"},
      {"hash table past the end", [](Bytes& b, bool big) { PutWord(b, 24, 0xFFFFFFF0, big); }, "the hash table"},
      {"hash table larger than the file", [](Bytes& b, bool big) { PutWord(b, 20, 0xFFFFFFFF, big); },
       "the hash table"},
      {"a string's offset past the end",
       [&](Bytes& b, bool big) { PutWord(b, original(b, big, 3) + 4, 0xFFFFFFF0, big); },
       "original string 3 (offset 4294967280"},
      {"a string's length past the end",
       [&](Bytes& b, bool big) { PutWord(b, translation(b, big, 5), 0xFFFFFFFF, big); }, "translation 5 (offset"},
      {"offset and length that wrap in 32 bits",
       [&](Bytes& b, bool big) {
         // 0x7FFFFFFF + 0x80000010 is 0x10000000F, which in 32 bits would be 15 and pass as inside
         // the file.
         PutWord(b, original(b, big, 1), 0x7FFFFFFF, big);
         PutWord(b, original(b, big, 1) + 4, 0x80000010, big);
       },
       "original string 1 (offset"},
      {"a string without its NUL",
       [&](Bytes& b, bool big) { PutWord(b, original(b, big, 2), WordAt(b, original(b, big, 2), big) + 1, big); },
       "original string 2 is not followed by a NUL"},
      {"the last NUL cut off", [](Bytes& b, bool) { b.pop_back(); }, "runs past the end of the file"},
  };
  for (const bool big : {false, true}) {
    const Bytes good =
        Msgfmt("sk_default.po", big ? std::vector<std::string>{"--endianness=big"} : std::vector<std::string>{});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      Bytes bytes = good;
      c.change(bytes, big);
      // A plain try instead of EXPECT_THROW, because the message has to be looked at; an exception
      // of another type leaves the test and fails it.
      try {
        (void)MoCatalog::Parse(bytes);
        ADD_FAILURE() << "accepted";
      } catch (const MoFormatError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      }
    }
  }
}

// No shorter file is a catalogue: every string and table is needed.
TEST_F(MoReaderTest, EveryTruncationIsRefused) {
  for (const bool big : {false, true}) {
    const Bytes good =
        Msgfmt("sk_cport.po", big ? std::vector<std::string>{"--endianness=big"} : std::vector<std::string>{});
    // Goes from the empty file to the one that lacks just its last byte; the full size is left
    // out, since that file is valid.
    for (std::size_t size = 0; size < good.size(); ++size) {
      const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_THROW((void)MoCatalog::Parse(cut), MoFormatError) << size << " of " << good.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace kalimbor::testing
