// libFuzzer target for the MO reader: any bytes either make a catalogue or
// a MoFormatError, and whatever a catalogue yields goes safely through the
// conversion check and the formatter. Any thread (libFuzzer's).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "catalogue/catalogue.h"
#include "catalogue/mo_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kalimbor::catalogue::FormatArg;
  const std::span bytes(reinterpret_cast<const std::byte*>(data), size);
  try {
    const auto catalog = kalimbor::catalogue::MoCatalog::Parse(bytes);
    const std::array<FormatArg, 2> args = {217LL, std::string_view("%s%n")};
    for (const auto& [msgid, msgstr] : catalog.entries()) {
      // Every entry is found under its own key.
      if (catalog.Find(msgid) != msgstr) __builtin_trap();
      (void)kalimbor::catalogue::ConversionsOf(msgstr);
      if (kalimbor::catalogue::MayTranslate(msgid, msgstr)) (void)kalimbor::catalogue::Format(msgstr, args);
    }
  } catch (const kalimbor::catalogue::MoFormatError&) {
    // The reader's way of saying no.
  }
  return 0;
}
