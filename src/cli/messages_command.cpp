#include "cli/messages_command.h"

#include <algorithm>

#include "cli/command_line.h"
#include "config/saved_messages.h"
#include "display/display_text.h"
#include "runtime/failure.h"

namespace kalimbor::cli {

namespace {

using config::TextFileRead;

const QString kProgram = QStringLiteral("kalimbor");

QString Unread(TextFileRead::Status status, int error) {
  switch (status) {
    case TextFileRead::Status::kNotAFile:
      return QStringLiteral("is not a regular file");
    case TextFileRead::Status::kTooLarge:
      return QStringLiteral("is larger than 1 MiB");
    case TextFileRead::Status::kNotUtf8:
      return QStringLiteral("is not valid UTF-8");
    case TextFileRead::Status::kUnreadable:
      return QStringLiteral("cannot be read: %1").arg(QString::fromStdString(config::ErrorText(error)));
    case TextFileRead::Status::kRead:
    case TextFileRead::Status::kMissing:
      break;
  }
  return {};
}

}  // namespace

SavedMessageList ReadSavedMessages(const std::optional<QString>& file) {
  const config::SavedMessages saved(file ? file->toStdString() : config::SavedMessages::DefaultFile());
  QStringList messages;
  for (const std::string& message : saved.Messages()) messages.append(QString::fromStdString(message));
  return {.file = QString::fromStdString(saved.File()),
          .messages = messages,
          .unread = Unread(saved.Status(), saved.Error()),
          .missing = saved.Status() == TextFileRead::Status::kMissing};
}

std::optional<QString> MessageText(const QStringList& messages, int number) {
  if (number < 1 || number > messages.size()) return std::nullopt;
  // What the box holds of a text put in whole: a paste's cut.
  return QString::fromStdU16String(display::HeldText(messages.at(number - 1).toStdU16String()))
      .left(display::kMaxDisplayText);
}

int ListMessages(const SavedMessageList& saved, std::FILE* out, std::FILE* err) {
  // Like no file, as the window takes it; said all the same.
  if (!saved.unread.isEmpty()) {
    WriteText(err,
              QStringLiteral("%1: %2 %3, so there are no saved messages\n").arg(kProgram, saved.file, saved.unread));
  }
  QString lines;
  for (int number = 1; number <= saved.messages.size(); ++number) {
    lines += QStringLiteral("%1\t%2\n").arg(number).arg(OneLine(*MessageText(saved.messages, number)));
  }
  return WriteText(out, lines) ? runtime::kExitOk : kExitNotPrinted;
}

int RunMessageCommand(const CommandLine& line, const SavedMessageList& saved, const SendContext& context) {
  const std::optional<QString> text = MessageText(saved.messages, line.message);
  if (!text) {
    QString why;
    if (!saved.unread.isEmpty()) {
      why = QStringLiteral("%1 %2").arg(saved.file, saved.unread);
    } else if (saved.missing) {
      why = QStringLiteral("there is no %1").arg(saved.file);
    } else {
      why = QStringLiteral("%1 holds %2").arg(saved.file).arg(saved.messages.size());
    }
    WriteText(context.err,
              QStringLiteral("%1: there is no saved message %2 (%3)\n").arg(kProgram).arg(line.message).arg(why));
    return kExitUsage;
  }
  // Still kSendMessage: the text is the message's, never a line of
  // standard input, whatever it is.
  CommandLine send = line;
  send.send_text = *text;
  return RunSendCommand(send, context);
}

}  // namespace kalimbor::cli
