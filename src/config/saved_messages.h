// The saved messages: messages.txt beside the remembered port, a plain
// text file that a user or an administrator edits and copies to every
// till.
//
// User-interface thread, or the program's main thread without a window.
#pragma once

#include <QString>
#include <QStringList>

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
class SavedMessages {
 public:
  static constexpr qint64 kMaxFileBytes = qint64{1024} * 1024;

  // messages.txt in the directory of PortMemory::DefaultFile().
  static QString DefaultFile();

  // The messages of a file's text.
  static QStringList MessagesIn(const QString& contents);

  // Reads `file` at once.
  explicit SavedMessages(QString file = DefaultFile());

  [[nodiscard]] const QString& File() const { return file_; }
  // In the file's order.
  [[nodiscard]] const QStringList& Messages() const { return messages_; }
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
  // written (EFBIG).
  Added Add(const QString& message);

 private:
  void Take(const TextFileRead& read);

  QString file_;
  QStringList messages_;
  TextFileRead::Status status_ = TextFileRead::Status::kMissing;
  int error_ = 0;
  FileStamp stamp_;
};

}  // namespace kalimbor::config
