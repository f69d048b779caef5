// The texts sent before, kept across runs: at most 50 distinct texts,
// newest first, one a line in history.txt beside the remembered port.
//
// User-interface thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/text_file.h"

namespace kalimbor::config {

// One text a line, in UTF-8, newest first; "\\", a line feed and a carriage
// return inside a text are written "\\\\", "\\n" and "\\r". A file that is
// missing, broken (not UTF-8), larger than 64 KiB, no regular file or
// unreadable holds no texts. What fails of a file is a result, never an
// exception; a file that cannot be written never stops the program.
class History {
 public:
  static constexpr std::size_t kMaxTexts = 50;

  // history.txt in the directory of PortMemory::DefaultFile().
  static std::string DefaultFile();

  // Reads `file` at once.
  explicit History(std::string file = DefaultFile());

  [[nodiscard]] const std::string& File() const { return file_; }

  // Newest first, distinct, at most kMaxTexts.
  [[nodiscard]] const std::vector<std::string>& Texts() const { return texts_; }

  // Puts `text` at the front (taking it out further back), in memory at
  // once; Save() writes it. The empty text is not kept, nor one that is
  // not UTF-8 (it would make the file unreadable).
  void Add(std::string_view text);
  [[nodiscard]] bool HasUnsaved() const { return !unsaved_.empty(); }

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

  std::string file_;
  std::vector<std::string> texts_;
  std::vector<std::string> unsaved_;  // added, oldest first
  FileStamp stamp_;
};

}  // namespace kalimbor::config
