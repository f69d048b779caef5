/*
 * Keeps a short list of distinct texts, newest first, in memory and in a file that others may
 * write to as well. An added text goes into the list shown and into a second list of unsaved
 * texts, which is laid over the file's contents again at each load and save. Saving therefore
 * merges with what the file holds now, and the unsaved list is emptied only once the write has
 * succeeded. A stamp of the file tells a refresh whether there is anything to read again.
 */
#include "config/history.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/utf8.h"
#include "config/paths.h"

namespace kalimbor::config {

namespace {

// 50 texts of the edit box's 128 characters fit many times over.
constexpr std::size_t kMaxFileBytes = std::size_t{64} * 1024;

std::string Escaped(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

// Any other "\" stands for itself, as a hand's edit may have left it.
std::string Unescaped(std::string_view line) {
  std::string text;
  text.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Both characters of a pair are taken at once, so two backslashes and an "n" give a backslash
    // and an "n", not a line feed. A "\" that ends the line has no partner and is kept.
    if (c == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      if (next == '\\' || next == 'n' || next == 'r') {
        text += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        ++i;
        continue;
      }
    }
    text += c;
  }
  return text;
}

void Remove(std::vector<std::string>& texts, std::string_view text) {
  texts.erase(std::remove(texts.begin(), texts.end(), text), texts.end());
}

bool Contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void PutInFront(std::vector<std::string>& texts, std::string_view text) {
  // Taken out before it is put in, so that the texts stay distinct; the cut below then drops the
  // oldest.
  Remove(texts, text);
  texts.insert(texts.begin(), std::string(text));
  if (texts.size() > History::kMaxTexts) texts.resize(History::kMaxTexts);
}

std::vector<std::string> Parsed(std::string_view contents) {
  std::vector<std::string> texts;
  while (!contents.empty()) {
    const std::size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents = end == std::string_view::npos ? std::string_view() : contents.substr(end + 1);
    // A line end of another system's editor.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string text = Unescaped(line);
    if (!Contains(texts, text)) texts.push_back(std::move(text));
    // The newest lines come first, so stopping here leaves out the oldest.
    if (texts.size() == History::kMaxTexts) break;
  }
  return texts;
}

std::string Serialized(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += Escaped(text) + '\n';
  return bytes;
}

// On top of `texts`, what was added, the newest in front.
std::vector<std::string> WithAdded(std::vector<std::string> texts, const std::vector<std::string>& added_oldest_first) {
  // With A, B in the file and B, C added, this gives B, A and then C, B, A.
  for (const std::string& text : added_oldest_first) PutInFront(texts, text);
  return texts;
}

}  // namespace

std::string History::DefaultFile() { return PathIn(ConfigDirectory(), "history.txt"); }

History::History(std::string file) : file_(std::move(file)) { Load(); }

void History::Load() {
  const TextFileRead read = ReadTextFile(file_, kMaxFileBytes);
  // A file that was not read has no stamp of the read; its own stamp
  // keeps Refresh() from reading it again and again.
  stamp_ = read.stamp.size >= 0 ? read.stamp : StampOf(file_);
  texts_ =
      WithAdded(read.status == TextFileRead::Status::kRead ? Parsed(read.text) : std::vector<std::string>(), unsaved_);
}

void History::Add(std::string_view text) {
  if (text.empty() || !base::IsUtf8(text)) return;
  // A text added twice before a save is kept once, at its latest place.
  Remove(unsaved_, text);
  unsaved_.emplace_back(text);
  if (unsaved_.size() > kMaxTexts) unsaved_.erase(unsaved_.begin(), unsaved_.end() - kMaxTexts);
  PutInFront(texts_, text);
}

int History::Save() {
  if (unsaved_.empty()) return 0;
  const TextFileRead read = ReadTextFile(file_, kMaxFileBytes);
  std::vector<std::string> base;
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
  texts_ = WithAdded(std::move(base), unsaved_);
  // After a failed write unsaved_ is still whole, so the next save merges the same texts again;
  // texts_ shows the merged list either way.
  if (const int failed = ReplaceFile(file_, Serialized(texts_))) return failed;
  unsaved_.clear();
  // Taken after the write, so that Refresh() does not see this save as a change.
  stamp_ = StampOf(file_);
  return 0;
}

bool History::Refresh() {
  if (StampOf(file_) == stamp_) return false;
  const std::vector<std::string> before = texts_;
  Load();
  // A file written again with the same texts has a new stamp but counts as unchanged.
  return texts_ != before;
}

}  // namespace kalimbor::config
