/*
 * Lists the saved messages by number, or hands one of them to RunSendCommand. ReadSavedMessages
 * takes a snapshot of the file's path, its messages and its read status, and ListMessages and
 * RunMessageCommand work from that snapshot without reading the file again. Both get their text
 * through MessageText, so a listed number stands for the text --message sends.
 */
#include "cli/messages_command.h"

#include <algorithm>
#include <string_view>

#include "base/utf16.h"
#include "cli/command_line.h"
#include "config/saved_messages.h"
#include "display/display_text.h"
#include "runtime/failure.h"

namespace kalimbor::cli {

namespace {

using config::TextFileRead;

constexpr std::string_view kProgram = "kalimbor";

// Empty for kRead and for kMissing: a missing file is told apart by SavedMessageList::missing, so
// ListMessages prints no note for it.
std::string Unread(TextFileRead::Status status, int error) {
  switch (status) {
    case TextFileRead::Status::kNotAFile:
      return "is not a regular file";
    case TextFileRead::Status::kTooLarge:
      return "is larger than 1 MiB";
    case TextFileRead::Status::kNotUtf8:
      return "is not valid UTF-8";
    case TextFileRead::Status::kUnreadable:
      return "cannot be read: " + config::ErrorText(error);
    case TextFileRead::Status::kRead:
    case TextFileRead::Status::kMissing:
      break;
  }
  return {};
}

}  // namespace

SavedMessageList ReadSavedMessages(const std::optional<std::string>& file) {
  const config::SavedMessages saved(file ? *file : config::SavedMessages::DefaultFile());
  return {.file = saved.File(),
          .messages = saved.Messages(),
          .unread = Unread(saved.Status(), saved.Error()),
          .missing = saved.Status() == TextFileRead::Status::kMissing};
}

std::optional<std::string> MessageText(const std::vector<std::string>& messages, int number) {
  // The test for below 1 comes first, since a negative number cast to size_t would turn huge and 0
  // would index before the first message.
  if (number < 1 || static_cast<std::size_t>(number) > messages.size()) return std::nullopt;
  // What the box holds of a text put in whole: a paste's cut, one unit a
  // character.
  std::u16string held = display::HeldText(base::Utf16FromUtf8(messages[static_cast<std::size_t>(number) - 1]));
  // The min keeps resize from padding a shorter text with NULs.
  held.resize(std::min(held.size(), static_cast<std::size_t>(display::kMaxDisplayText)));
  return base::Utf8FromUtf16(held);
}

int ListMessages(const SavedMessageList& saved, std::FILE* out, std::FILE* err) {
  // Like no file, as the window takes it; said all the same.
  if (!saved.unread.empty()) {
    WriteText(err,
              std::string(kProgram) + ": " + saved.file + " " + saved.unread + ", so there are no saved messages\n");
  }
  std::string lines;
  for (std::size_t number = 1; number <= saved.messages.size(); ++number) {
    // The loop stays within 1 to size, so MessageText has a value to dereference here.
    lines += std::to_string(number) + '\t' + OneLine(*MessageText(saved.messages, static_cast<int>(number))) + '\n';
  }
  // With no messages this writes an empty text and still returns kExitOk; a failed note on err
  // does not change the code.
  return WriteText(out, lines) ? runtime::kExitOk : kExitNotPrinted;
}

int RunMessageCommand(const CommandLine& line, const SavedMessageList& saved, const SendContext& context) {
  const std::optional<std::string> text = MessageText(saved.messages, line.message);
  if (!text) {
    std::string why;
    if (!saved.unread.empty()) {
      why = saved.file + " " + saved.unread;
    } else if (saved.missing) {
      why = "there is no " + saved.file;
    } else {
      // With three messages, --message 5 ends in "(FILE holds 3)".
      why = saved.file + " holds " + std::to_string(saved.messages.size());
    }
    WriteText(context.err, std::string(kProgram) + ": there is no saved message " + std::to_string(line.message) +
                               " (" + why + ")\n");
    return kExitUsage;
  }
  // Still kSendMessage: the text is the message's, never a line of
  // standard input, whatever it is.
  CommandLine send = line;
  send.send_text = *text;
  // The copy keeps --port and --verbose, and the text still passes RunSendCommand's own check,
  // which can return kExitUsage.
  return RunSendCommand(send, context);
}

}  // namespace kalimbor::cli
