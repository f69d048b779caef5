#include "form/text_offers.h"

#include <algorithm>
#include <cstddef>

#include "base/utf16.h"
#include "config/saved_messages.h"

namespace kalimbor::form {

namespace {

// Unicode's simple case folding of the letters the box can hold: those of
// windows-1250 lie in Basic Latin, Latin-1 and Latin Extended-A, and every
// other character it holds has no case.
char32_t Folded(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c == 0xB5) return 0x3BC;  // the micro sign folds to the Greek mu
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c < 0x100 || c > 0x17F) return c;
  if (c == 0x178) return 0xFF;
  if (c == 0x17F) return 's';
  // Pairs of capital and small, the capital first: on even code points
  // below U+0138 and from U+014A, on odd ones between.
  const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  const bool even_pairs = (c < 0x130 || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177));
  if (odd_pairs && c % 2 == 1) return c + 1;
  if (even_pairs && c % 2 == 0) return c + 1;
  return c;
}

// `text` (UTF-8 as the box holds it) folded, a character a unit, into
// `folded`; a byte that is no part of a character stands for itself.
void FoldInto(std::string_view text, std::u32string& folded) {
  folded.clear();
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte < 0x80) {
      folded.push_back(Folded(byte));
      text.remove_prefix(1);
      continue;
    }
    const base::Utf8CodePoint next = base::DecodeUtf8(text);
    folded.push_back(next.length == 0 ? static_cast<char32_t>(0xDC00 | byte) : Folded(next.code_point));
    text.remove_prefix(next.length == 0 ? 1 : next.length);
  }
}

bool Holds(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The texts that begin with what was typed, case ignored, then those that
// contain it: each once, never the typed text itself, at most `limit`,
// none for the empty text.
class Offers {
 public:
  Offers(std::string_view typed, int limit) : typed_(typed), limit_(limit > 0 ? static_cast<std::size_t>(limit) : 0) {
    FoldInto(typed, folded_typed_);
  }
  // False once no more can be taken.
  bool Consider(std::string_view text) {
    if (typed_.empty() || limit_ == 0 || beginning_.size() >= limit_) return false;
    if (text == typed_) return true;
    // No fewer bytes than characters: a text shorter than what was typed
    // holds none of it.
    if (text.size() < folded_typed_.size()) return true;
    // Folded once into the one buffer: a keystroke over a large file makes
    // no string of each text.
    FoldInto(text, folded_);
    if (folded_.starts_with(folded_typed_)) {
      if (!Holds(beginning_, text)) beginning_.emplace_back(text);
    } else if (containing_.size() < limit_ && folded_.find(folded_typed_) != std::u32string::npos &&
               !Holds(containing_, text)) {
      containing_.emplace_back(text);
    }
    return beginning_.size() < limit_;
  }
  [[nodiscard]] std::vector<std::string> Taken() && {
    // No text both begins with what was typed and does not.
    std::vector<std::string> offers = std::move(beginning_);
    for (std::string& text : containing_) offers.push_back(std::move(text));
    if (offers.size() > limit_) offers.resize(limit_);
    return offers;
  }

 private:
  std::string_view typed_;
  std::u32string folded_typed_;
  std::u32string folded_;
  std::size_t limit_;
  std::vector<std::string> beginning_;
  std::vector<std::string> containing_;
};

}  // namespace

std::vector<std::string> OffersFor(std::string_view typed, const std::vector<std::string>& messages,
                                   const std::vector<std::string>& history, int limit) {
  Offers offers(typed, limit);
  for (const std::string& text : messages) {
    if (!offers.Consider(text)) break;
  }
  for (const std::string& text : history) {
    if (!offers.Consider(text)) break;
  }
  return std::move(offers).Taken();
}

std::vector<std::string> OffersFor(std::string_view typed, const config::SavedMessages& messages,
                                   const std::vector<std::string>& history, int limit) {
  Offers offers(typed, limit);
  // Each message looked at where it is kept: a keystroke over a large file
  // makes no string of each.
  for (std::size_t i = 0; i < messages.Count(); ++i) {
    if (!offers.Consider(messages.At(i))) break;
  }
  for (const std::string& text : history) {
    if (!offers.Consider(text)) break;
  }
  return std::move(offers).Taken();
}

}  // namespace kalimbor::form
