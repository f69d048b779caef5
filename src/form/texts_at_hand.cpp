#include "form/texts_at_hand.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/utf16.h"
#include "config/history.h"
#include "config/saved_messages.h"
#include "display/display_text.h"
#include "form/edit_menu.h"
#include "form/text_offers.h"

namespace kalimbor::form {

namespace {

using config::SavedMessages;
using config::TextFileRead;

std::string FileProblem(TextFileRead::Status status, int error, const std::string& file) {
  switch (status) {
    case TextFileRead::Status::kNotAFile:
      return file + " nie je obyčajný súbor";
    case TextFileRead::Status::kTooLarge:
      return file + " je väčší ako 1 MiB";
    case TextFileRead::Status::kNotUtf8:
      return file + " nie je v kódovaní UTF-8";
    case TextFileRead::Status::kUnreadable:
      return file + " sa nedá prečítať: " + config::ErrorText(error);
    case TextFileRead::Status::kRead:
    case TextFileRead::Status::kMissing:
      break;
  }
  return file;
}

// Why "Uložiť správu" did not add the text; empty when it did, or when the
// text is saved already.
std::string NotSaved(const SavedMessages::Added& added, const std::string& file) {
  using Outcome = SavedMessages::Added::Outcome;
  switch (added.outcome) {
    case Outcome::kAdded:
    case Outcome::kAlreadySaved:
      return {};
    case Outcome::kBlank:
      return "prázdny text nie je správa";
    case Outcome::kComment:
      return "správa nemôže začínať znakom # (v súbore " + file + " by bola komentárom)";
    case Outcome::kNotOneLine:
      return "správa musí byť jeden riadok";
    case Outcome::kFileUnusable:
      return FileProblem(added.status, added.error, file);
    case Outcome::kNotWritten:
      if (added.error == EFBIG) return file + " by bol väčší ako 1 MiB";
      return file + " sa nedá zapísať: " + config::ErrorText(added.error);
  }
  return {};
}

}  // namespace

TextsAtHand::TextsAtHand(EditView& edit, base::EventLoop& loop, const std::string& history_file,
                         const std::string& messages_file, std::function<void(const std::function<void()>&)> guard)
    : edit_(edit),
      loop_(loop),
      guard_(std::move(guard)),
      history_(std::make_unique<config::History>(history_file)),
      // Kept as the box holds them, and only so.
      messages_(std::make_unique<config::SavedMessages>(
          messages_file, [this](std::string_view line) { return AsTheBoxHolds(line); })) {
  TakeHistory();
  // What the box's events set off runs under the guard: nothing thrown
  // crosses the toolkit's event loop.
  edit_.ListenForTexts({
      .edited =
          [this](std::string_view text) {
            std::vector<std::string> offers = OffersFor(text);
            // An edit makes the box's text the user's own again.
            walk_.Reset();
            return offers;
          },
      .walk = [this](bool up) { Walk(up); },
      .menu =
          [this] {
            std::vector<MenuItem> items;
            guard_([&] { items = MenuItems(); });
            return items;
          },
  });
}

TextsAtHand::~TextsAtHand() {
  try {
    SaveHistory();
  } catch (...) {
    // Out of memory as the window goes: the texts not written are lost,
    // the program is not.
  }
  edit_.ListenForTexts({});
}

std::string TextsAtHand::AsTheBoxHolds(std::string_view text) const {
  std::u16string held = display::HeldText(base::Utf16FromUtf8(text));
  const int limit = edit_.MaxLength();
  if (limit > 0 && held.size() > static_cast<std::size_t>(limit)) held.resize(static_cast<std::size_t>(limit));
  return base::Utf8FromUtf16(held);
}

void TextsAtHand::TakeHistory() {
  history_texts_.clear();
  for (const std::string& text : history_->Texts()) {
    std::string held = AsTheBoxHolds(text);
    if (!held.empty() && std::find(history_texts_.begin(), history_texts_.end(), held) == history_texts_.end()) {
      history_texts_.push_back(std::move(held));
    }
  }
}

std::vector<std::string> TextsAtHand::Messages() {
  messages_->Refresh();
  return messages_->Messages();
}

const std::string& TextsAtHand::MessagesFile() const { return messages_->File(); }

std::vector<std::string> TextsAtHand::OffersFor(std::string_view typed) {
  std::vector<std::string> offers;
  if (typed.empty()) return offers;
  guard_([&] {
    if (history_->Refresh()) TakeHistory();
    messages_->Refresh();
    offers = form::OffersFor(typed, *messages_, history_texts_, kMaxOffers);
  });
  return offers;
}

void TextsAtHand::RememberSent(std::string_view text) {
  walk_.Reset();
  const std::string held = AsTheBoxHolds(text);
  if (held.empty()) return;
  history_->Add(held);
  TakeHistory();
  // Once the handler that sent is over: a send's own steps and pauses stay
  // as they are.
  save_ = loop_.At(base::EventLoop::Clock::now(), [this] { guard_([this] { SaveHistory(); }); });
}

void TextsAtHand::SaveHistory() {
  // A file that cannot be written is like no file: the texts stay in
  // memory, and the next save tries again.
  if (history_->HasUnsaved()) history_->Save();
  TakeHistory();
}

void TextsAtHand::ShowInBox(const std::string& text) { edit_.SetText(text); }

void TextsAtHand::Walk(bool up) {
  guard_([this, up] {
    std::optional<std::string> next;
    if (up) {
      if (!walk_.Walking() && history_->Refresh()) TakeHistory();
      next = walk_.Up(edit_.Text(), history_texts_);
    } else {
      next = walk_.Down();
    }
    if (next) ShowInBox(*next);
  });
}

std::vector<MenuItem> TextsAtHand::MenuItems() {
  messages_->Refresh();
  return TextMenuItems(
      messages_->Messages(kMenuMessages), messages_->Count(), !config::IsBlank(edit_.Text()), [this] { SaveBoxText(); },
      [this](const std::string& message) {
        guard_([this, &message] {
          walk_.Reset();
          ShowInBox(message);
        });
      });
}

void TextsAtHand::SaveBoxText() {
  const std::string text = edit_.Text();
  guard_([this, &text] {
    // A line the box shows the same way is that message already.
    messages_->Refresh();
    if (messages_->Contains(text)) return;
    const SavedMessages::Added added = messages_->Add(text);
    const std::string problem = NotSaved(added, messages_->File());
    if (!problem.empty()) throw std::runtime_error("Správu nemožno uložiť: " + problem);
  });
}

}  // namespace kalimbor::form
