// What the drop-down under the edit box offers as the user edits the text:
// the texts at hand that fit it. Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalimbor::config {
class SavedMessages;
}  // namespace kalimbor::config

namespace kalimbor::form {

// What to offer for `typed`: the saved messages (in their order), then the
// texts sent before (newest first), that begin with it, case ignored; then
// those that contain it. Each text once, never `typed` itself, at most
// `limit` of them, none for the empty text. Every text is one the box
// holds (windows-1250's characters, as UTF-8): their case is ignored as
// Unicode's simple case folding folds them.
std::vector<std::string> OffersFor(std::string_view typed, const std::vector<std::string>& messages,
                                   const std::vector<std::string>& history, int limit);
// The same from the saved messages as they are kept.
std::vector<std::string> OffersFor(std::string_view typed, const config::SavedMessages& messages,
                                   const std::vector<std::string>& history, int limit);

}  // namespace kalimbor::form
