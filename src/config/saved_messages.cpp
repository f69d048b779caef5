#include "config/saved_messages.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "config/port_memory.h"

namespace kalimbor::config {

namespace {

constexpr QChar kByteOrderMark(0xFEFF);

bool IsComment(QStringView line) { return line.startsWith(u'#'); }

// Calls `take` with each message line of a file's text, as written.
template <typename Take>
void ForEachMessage(const QString& contents, const Take& take) {
  QStringView text(contents);
  if (text.startsWith(kByteOrderMark)) text = text.mid(1);
  for (QStringView line : text.tokenize(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (IsComment(line) || line.trimmed().isEmpty()) continue;
    take(line);
  }
}

}  // namespace

QString SavedMessages::DefaultFile() {
  return QFileInfo(PortMemory::DefaultFile()).dir().filePath(QStringLiteral("messages.txt"));
}

QStringList SavedMessages::MessagesIn(const QString& contents) {
  QStringList messages;
  ForEachMessage(contents, [&messages](QStringView line) { messages.append(line.toString()); });
  return messages;
}

SavedMessages::SavedMessages(QString file, Shape shape) : file_(std::move(file)), shape_(std::move(shape)) {
  Take(ReadTextFile(file_, kMaxFileBytes));
}

QStringView SavedMessages::At(qsizetype index) const {
  const auto at = static_cast<std::size_t>(index);
  const qsizetype start = at == 0 ? 0 : ends_.at(at - 1);
  return QStringView(texts_).sliced(start, static_cast<qsizetype>(ends_.at(at)) - start);
}

bool SavedMessages::Contains(QStringView message) const {
  for (qsizetype i = 0; i < Count(); ++i) {
    if (At(i) == message) return true;
  }
  return false;
}

QStringList SavedMessages::Messages(qsizetype count) const {
  const qsizetype taken = count < 0 ? Count() : std::min(count, Count());
  QStringList messages;
  messages.reserve(taken);
  for (qsizetype i = 0; i < taken; ++i) messages.append(At(i).toString());
  return messages;
}

void SavedMessages::Take(const TextFileRead& read) {
  status_ = read.status;
  error_ = read.error;
  texts_.clear();
  ends_.clear();
  if (read.status == TextFileRead::Status::kRead) {
    texts_.reserve(read.text.size());
    ForEachMessage(read.text, [this](QStringView line) {
      if (shape_) {
        texts_ += shape_(line.toString());
      } else {
        texts_ += line;
      }
      ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
    });
  }
  // Only what they hold: a shape may make them shorter than the file.
  texts_.squeeze();
  ends_.shrink_to_fit();
  // A file that was not read has no stamp of the read; its own stamp
  // keeps Refresh() from trying it again and again.
  stamp_ = read.stamp.size >= 0 ? read.stamp : StampOf(file_);
}

bool SavedMessages::Refresh() {
  if (StampOf(file_) == stamp_) return false;
  const QString texts = texts_;
  const std::vector<std::uint32_t> ends = ends_;
  Take(ReadTextFile(file_, kMaxFileBytes));
  return texts_ != texts || ends_ != ends;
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
  if (Contains(shape_ ? shape_(message) : message)) return {.outcome = Outcome::kAlreadySaved};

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
