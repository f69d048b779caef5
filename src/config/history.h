// The texts sent before, kept across runs: at most 50 distinct texts,
// newest first, one a line in history.txt beside the remembered port.
//
// User-interface thread.
#pragma once

#include <QString>
#include <QStringList>

#include "config/text_file.h"

namespace kalimbor::config {

// One text a line, in UTF-8, newest first; "\\", a line feed and a carriage
// return inside a text are written "\\\\", "\\n" and "\\r". A file that is
// missing, broken (not UTF-8), larger than 64 KiB, no regular file or
// unreadable holds no texts. What fails of a file is a result, never an
// exception; a file that cannot be written never stops the program.
class History {
 public:
  static constexpr int kMaxTexts = 50;

  // history.txt in the directory of PortMemory::DefaultFile().
  static QString DefaultFile();

  // Reads `file` at once.
  explicit History(QString file = DefaultFile());

  [[nodiscard]] const QString& File() const { return file_; }

  // Newest first, distinct, at most kMaxTexts.
  [[nodiscard]] const QStringList& Texts() const { return texts_; }

  // Puts `text` at the front (taking it out further back), in memory at
  // once; Save() writes it. The empty text is not kept.
  void Add(const QString& text);
  [[nodiscard]] bool HasUnsaved() const { return !unsaved_.isEmpty(); }

  // Writes what was added since the last successful save on top of what
  // the file holds now (another window may have written to it meanwhile),
  // atomically. A file that is broken is written afresh; one that is too
  // large, no regular file, unreadable or may not be written is left as it
  // is. Returns 0, or the errno of what failed, and keeps the texts added
  // for the next save then.
  int Save();

  // Reads the file again when it changed since it was last read or
  // written (another window's save), the texts added but not saved kept
  // in front. True when the texts changed.
  bool Refresh();

 private:
  void Load();

  QString file_;
  QStringList texts_;
  QStringList unsaved_;  // added, oldest first
  FileStamp stamp_;
};

}  // namespace kalimbor::config
