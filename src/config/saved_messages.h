// The saved messages: messages.txt beside the remembered port, a plain
// text file that a user or an administrator edits and copies to every
// till.
//
// User-interface thread, or the program's main thread without a window.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <vector>

#include "config/text_file.h"

namespace kalimbor::config {

// One message a line, in UTF-8 (a byte order mark at the start is
// skipped), each line ending in "\n" or "\r\n", the last one perhaps in
// nothing. A line that starts with "#" is a comment; an empty line, and
// one of white space alone, is skipped. Every other line is a message, as
// it is written, spaces included; message N is the Nth of them, from 1.
// A file that is missing, broken (not UTF-8), larger than 1 MiB, no
// regular file or unreadable holds no messages. What fails of a file is a
// result, never an exception.
//
// The messages are kept once, as the owner shapes them (the window: as its
// edit box holds them), and all in one piece: a file of short lines costs
// little more than its text.
class SavedMessages {
 public:
  static constexpr qint64 kMaxFileBytes = qint64{1024} * 1024;
  // What a line of the file is kept as; none: as it is written.
  using Shape = std::function<QString(const QString& line)>;

  // messages.txt in the directory of PortMemory::DefaultFile().
  static QString DefaultFile();

  // The messages of a file's text, as written.
  static QStringList MessagesIn(const QString& contents);

  // Reads `file` at once.
  explicit SavedMessages(QString file = DefaultFile(), Shape shape = {});

  [[nodiscard]] const QString& File() const { return file_; }
  // How many there are, and message `index` (from 0) in the file's order,
  // as shaped; a view that holds until the next Refresh() or Add().
  [[nodiscard]] qsizetype Count() const { return static_cast<qsizetype>(ends_.size()); }
  [[nodiscard]] QStringView At(qsizetype index) const;
  // Whether `message` is one of them, as shaped.
  [[nodiscard]] bool Contains(QStringView message) const;
  // The first `count` (all of them by default), each a string of its own.
  [[nodiscard]] QStringList Messages(qsizetype count = -1) const;
  // How the last read went: kRead or kMissing, else why the file held no
  // messages (and the errno of kUnreadable).
  [[nodiscard]] TextFileRead::Status Status() const { return status_; }
  [[nodiscard]] int Error() const { return error_; }

  // Reads the file again when it changed since it was last read or
  // written. True when the messages changed.
  bool Refresh();

  struct Added {
    enum class Outcome {
      kAdded,
      kAlreadySaved,  // the file holds that message already: nothing written
      kBlank,         // empty, or white space alone: it would be skipped
      kComment,       // starts with "#": it would be a comment
      kNotOneLine,    // holds a line feed or a carriage return
      kFileUnusable,  // the file is broken, too large, no file, unreadable (`status`)
      kNotWritten,    // the file may not be written, or the write failed (`error`)
    };
    Outcome outcome = Outcome::kAdded;
    TextFileRead::Status status = TextFileRead::Status::kRead;
    int error = 0;  // an errno
  };
  // Adds `message` as the file's last line, made when missing; every other
  // byte of the file stays as it is, and the new line ends as the file's
  // first one does. The file is replaced atomically: when anything fails,
  // it stays as it was. A file that would grow past kMaxFileBytes is not
  // written (EFBIG). A message that is one already, as shaped, is not.
  Added Add(const QString& message);

 private:
  void Take(const TextFileRead& read);

  QString file_;
  Shape shape_;
  // Every message, one after the other, and where each ends in it: a
  // file within kMaxFileBytes has fewer characters than 2^32.
  QString texts_;
  std::vector<std::uint32_t> ends_;
  TextFileRead::Status status_ = TextFileRead::Status::kMissing;
  int error_ = 0;
  FileStamp stamp_;
};

}  // namespace kalimbor::config
