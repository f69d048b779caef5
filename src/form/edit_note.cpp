#include "form/edit_note.h"

#include <cstddef>
#include <vector>

#include "base/utf16.h"
#include "display/normalize.h"

namespace kalimbor::form {

namespace {

// Only the first three are named.
constexpr std::size_t kNamed = 3;

// A mark alone is shown on a dotted circle, as it is written. The first
// UTF-16 unit decides, as the box holds it: a character past U+FFFF is
// never taken for a mark.
bool StartsWithMark(const std::string& character) {
  const base::Utf8CodePoint first = base::DecodeUtf8(character);
  return first.length > 0 && first.code_point < 0x10000 && display::IsNonSpacingMark(first.code_point);
}

std::string Joined(const std::vector<std::string>& parts, const std::string& between) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += between;
    joined += parts[i];
  }
  return joined;
}

}  // namespace

std::string EditNoteText(const EditAdjustment& adjustment, int max_length) {
  std::vector<std::string> sentences;
  if (adjustment.cut) sentences.push_back("Displej zobrazí najviac " + std::to_string(max_length) + " znakov.");
  if (!adjustment.replaced.empty()) {
    std::vector<std::string> quoted;
    for (std::size_t i = 0; i < adjustment.replaced.size() && i < kNamed; ++i) {
      const std::string& character = adjustment.replaced[i];
      quoted.push_back("„" + std::string(StartsWithMark(character) ? "\u25CC" : "") + character + "“");
    }
    if (adjustment.replaced.size() > kNamed) quoted.emplace_back("…");
    sentences.push_back(adjustment.replaced.size() == 1
                            ? quoted.front() + " displej nezobrazí, pošle sa „?“."
                            : Joined(quoted, ", ") + " displej nezobrazí, pošlú sa ako „?“.");
  }
  return Joined(sentences, " ");
}

}  // namespace kalimbor::form
