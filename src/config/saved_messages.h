// The saved messages: messages.txt beside the remembered port, a plain
// text file that a user or an administrator edits and copies to every
// till.
//
// User-interface thread, or the program's main thread without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/text_file.h"

namespace kalimbor::config {

// One message a line, in UTF-8 (a byte order mark at the start is
// skipped), each line ending in "\n" or "\r\n", the last one perhaps in
// nothing. A line that starts with "#" is a comment; an empty line, and
// one of white space alone (any Unicode space), is skipped. Every other
// line is a message, as it is written, spaces included; message N is the
// Nth of them, from 1. A file that is missing, broken (not UTF-8), larger
// than 1 MiB, no regular file or unreadable holds no messages. What fails
// of a file is a result, never an exception.
//
// The messages are kept once, as the owner shapes them (the window: as its
// edit box holds them), and all in one piece: a file of short lines costs
// little more than its text.
class SavedMessages {
 public:
  static constexpr std::size_t kMaxFileBytes = std::size_t{1024} * 1024;
  // What a line of the file is kept as; none: as it is written.
  using Shape = std::function<std::string(std::string_view line)>;

  // messages.txt in the directory of PortMemory::DefaultFile().
  static std::string DefaultFile();

  // The messages of a file's text, as written.
  static std::vector<std::string> MessagesIn(std::string_view contents);

  // Reads `file` at once.
  explicit SavedMessages(std::string file = DefaultFile(), Shape shape = {});

  [[nodiscard]] const std::string& File() const { return file_; }
  // How many there are, and message `index` (from 0) in the file's order,
  // as shaped; a view that holds until the next Refresh() or Add().
  [[nodiscard]] std::size_t Count() const { return ends_.size(); }
  [[nodiscard]] std::string_view At(std::size_t index) const;
  // Whether `message` is one of them, as shaped.
  [[nodiscard]] bool Contains(std::string_view message) const;
  // The first `count` (all of them by default), each a string of its own.
  [[nodiscard]] std::vector<std::string> Messages(std::size_t count = SIZE_MAX) const;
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
  // written (EFBIG), nor a message that is not UTF-8 (EILSEQ: the file
  // would no longer read). A message that is one already, as shaped, is
  // not.
  Added Add(std::string_view message);

 private:
  void Take(const TextFileRead& read);

  std::string file_;
  Shape shape_;
  // Every message, one after the other, and where each ends in it: a
  // file within kMaxFileBytes has fewer bytes than 2^32.
  std::string texts_;
  std::vector<std::uint32_t> ends_;
  TextFileRead::Status status_ = TextFileRead::Status::kMissing;
  int error_ = 0;
  FileStamp stamp_;
};

// Whether `line` (UTF-8) is white space alone, every Unicode space
// counted (as QChar::isSpace() counts them): empty too.
bool IsBlank(std::string_view line);

}  // namespace kalimbor::config
