#include "config/saved_messages.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#include "config/port_memory.h"

namespace kalimbor::config {

namespace {

constexpr QChar kByteOrderMark(0xFEFF);

bool IsComment(QStringView line) { return line.startsWith(u'#'); }

}  // namespace

QString SavedMessages::DefaultFile() {
  return QFileInfo(PortMemory::DefaultFile()).dir().filePath(QStringLiteral("messages.txt"));
}

QStringList SavedMessages::MessagesIn(const QString& contents) {
  QStringView text(contents);
  if (text.startsWith(kByteOrderMark)) text = text.mid(1);
  QStringList messages;
  for (QStringView line : text.split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (IsComment(line) || line.trimmed().isEmpty()) continue;
    messages.append(line.toString());
  }
  return messages;
}

SavedMessages::SavedMessages(QString file) : file_(std::move(file)) { Take(ReadTextFile(file_, kMaxFileBytes)); }

void SavedMessages::Take(const TextFileRead& read) {
  status_ = read.status;
  error_ = read.error;
  messages_ = read.status == TextFileRead::Status::kRead ? MessagesIn(read.text) : QStringList();
  // A file that was not read has no stamp of the read; its own stamp
  // keeps Refresh() from trying it again and again.
  stamp_ = read.stamp.size >= 0 ? read.stamp : StampOf(file_);
}

bool SavedMessages::Refresh() {
  if (StampOf(file_) == stamp_) return false;
  const QStringList before = messages_;
  Take(ReadTextFile(file_, kMaxFileBytes));
  return messages_ != before;
}

SavedMessages::Added SavedMessages::Add(const QString& message) {
  using Outcome = Added::Outcome;
  if (message.trimmed().isEmpty()) return {.outcome = Outcome::kBlank};
  if (message.contains(u'\n') || message.contains(u'\r')) return {.outcome = Outcome::kNotOneLine};
  if (IsComment(message)) return {.outcome = Outcome::kComment};

  // What the file holds now, not what it held at the last read: an
  // administrator's edit since then stays.
  const TextFileRead read = ReadTextFile(file_, kMaxFileBytes);
  Take(read);
  if (read.status != TextFileRead::Status::kRead && read.status != TextFileRead::Status::kMissing) {
    // Never written over: what cannot be read here may be someone's.
    return {.outcome = Outcome::kFileUnusable, .status = read.status, .error = read.error};
  }
  if (messages_.contains(message)) return {.outcome = Outcome::kAlreadySaved};

  QByteArray bytes = read.bytes;
  const qsizetype first_end = bytes.indexOf('\n');
  const QByteArray line_end = first_end > 0 && bytes.at(first_end - 1) == '\r' ? "\r\n" : "\n";
  // The last line's own end completed first: a lone CR there is the start
  // of its "\r\n", and the line reads the same with it whole.
  if (bytes.endsWith('\r')) {
    bytes += '\n';
  } else if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
    bytes += line_end;
  }
  bytes += message.toUtf8() + line_end;
  // A file past the bound would read as no messages at all.
  if (bytes.size() > kMaxFileBytes) return {.outcome = Outcome::kNotWritten, .error = EFBIG};
  if (const int failed = ReplaceFile(file_, bytes)) return {.outcome = Outcome::kNotWritten, .error = failed};
  Take(ReadTextFile(file_, kMaxFileBytes));
  return {};
}

}  // namespace kalimbor::config
