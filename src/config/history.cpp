#include "config/history.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#include "config/port_memory.h"

namespace kalimbor::config {

namespace {

// 50 texts of the edit box's 128 characters fit many times over.
constexpr qint64 kMaxFileBytes = qint64{64} * 1024;

QString Escaped(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'\\') {
      line += QStringLiteral("\\\\");
    } else if (c == u'\n') {
      line += QStringLiteral("\\n");
    } else if (c == u'\r') {
      line += QStringLiteral("\\r");
    } else {
      line += c;
    }
  }
  return line;
}

// Any other "\" stands for itself, as a hand's edit may have left it.
QString Unescaped(QStringView line) {
  QString text;
  text.reserve(line.size());
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == u'\\' && i + 1 < line.size()) {
      const QChar next = line[i + 1];
      if (next == u'\\' || next == u'n' || next == u'r') {
        text += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
        ++i;
        continue;
      }
    }
    text += c;
  }
  return text;
}

void PutInFront(QStringList& texts, const QString& text) {
  texts.removeAll(text);
  texts.prepend(text);
  while (texts.size() > History::kMaxTexts) texts.removeLast();
}

QStringList Parsed(const QString& contents) {
  QStringList texts;
  for (QStringView line : QStringView(contents).split(u'\n')) {
    // A line end of another system's editor.
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.isEmpty()) continue;
    QString text = Unescaped(line);
    if (!texts.contains(text)) texts.append(std::move(text));
    if (texts.size() == History::kMaxTexts) break;
  }
  return texts;
}

QByteArray Serialized(const QStringList& texts) {
  QByteArray bytes;
  for (const QString& text : texts) bytes += Escaped(text).toUtf8() + '\n';
  return bytes;
}

// On top of `texts`, what was added, the newest in front.
QStringList WithAdded(QStringList texts, const QStringList& added_oldest_first) {
  for (const QString& text : added_oldest_first) PutInFront(texts, text);
  return texts;
}

}  // namespace

QString History::DefaultFile() {
  return QFileInfo(PortMemory::DefaultFile()).dir().filePath(QStringLiteral("history.txt"));
}

History::History(QString file) : file_(std::move(file)) { Load(); }

void History::Load() {
  const TextFileRead read = ReadTextFile(file_, kMaxFileBytes);
  // A file that was not read has no stamp of the read; its own stamp
  // keeps Refresh() from reading it again and again.
  stamp_ = read.stamp.size >= 0 ? read.stamp : StampOf(file_);
  texts_ = WithAdded(read.status == TextFileRead::Status::kRead ? Parsed(read.text) : QStringList(), unsaved_);
}

void History::Add(const QString& text) {
  if (text.isEmpty()) return;
  unsaved_.removeAll(text);
  unsaved_.append(text);
  while (unsaved_.size() > kMaxTexts) unsaved_.removeFirst();
  PutInFront(texts_, text);
}

int History::Save() {
  if (unsaved_.isEmpty()) return 0;
  const TextFileRead read = ReadTextFile(file_, kMaxFileBytes);
  QStringList base;
  switch (read.status) {
    case TextFileRead::Status::kRead:
      base = Parsed(read.text);
      break;
    case TextFileRead::Status::kMissing:
    case TextFileRead::Status::kNotUtf8:  // our own file, garbled: written afresh
      break;
    case TextFileRead::Status::kNotAFile:
      return EINVAL;
    case TextFileRead::Status::kTooLarge:
      return EFBIG;
    case TextFileRead::Status::kUnreadable:
      return read.error;
  }
  texts_ = WithAdded(base, unsaved_);
  if (const int failed = ReplaceFile(file_, Serialized(texts_))) return failed;
  unsaved_.clear();
  stamp_ = StampOf(file_);
  return 0;
}

bool History::Refresh() {
  if (StampOf(file_) == stamp_) return false;
  const QStringList before = texts_;
  Load();
  return texts_ != before;
}

}  // namespace kalimbor::config
