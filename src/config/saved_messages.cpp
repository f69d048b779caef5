#include "config/saved_messages.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/utf16.h"
#include "base/utf8.h"
#include "config/paths.h"

namespace kalimbor::config {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsComment(std::string_view line) { return !line.empty() && line.front() == '#'; }

// The separators and the controls that Unicode counts as white space.
bool IsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Calls `take` with each message line of a file's text, as written.
template <typename Take>
void ForEachMessage(std::string_view text, const Take& take) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsComment(line) || IsBlank(line)) continue;
    take(line);
  }
}

}  // namespace

bool IsBlank(std::string_view line) {
  while (!line.empty()) {
    const base::Utf8CodePoint next = base::DecodeUtf8(line);
    if (next.length == 0 || !IsSpace(next.code_point)) return false;
    line.remove_prefix(next.length);
  }
  return true;
}

std::string SavedMessages::DefaultFile() { return PathIn(ConfigDirectory(), "messages.txt"); }

std::vector<std::string> SavedMessages::MessagesIn(std::string_view contents) {
  std::vector<std::string> messages;
  ForEachMessage(contents, [&messages](std::string_view line) { messages.emplace_back(line); });
  return messages;
}

SavedMessages::SavedMessages(std::string file, Shape shape) : file_(std::move(file)), shape_(std::move(shape)) {
  Take(ReadTextFile(file_, kMaxFileBytes));
}

std::string_view SavedMessages::At(std::size_t index) const {
  const std::size_t start = index == 0 ? 0 : ends_.at(index - 1);
  return std::string_view(texts_).substr(start, ends_.at(index) - start);
}

bool SavedMessages::Contains(std::string_view message) const {
  for (std::size_t i = 0; i < Count(); ++i) {
    if (At(i) == message) return true;
  }
  return false;
}

std::vector<std::string> SavedMessages::Messages(std::size_t count) const {
  const std::size_t taken = std::min(count, Count());
  std::vector<std::string> messages;
  messages.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) messages.emplace_back(At(i));
  return messages;
}

void SavedMessages::Take(const TextFileRead& read) {
  status_ = read.status;
  error_ = read.error;
  texts_.clear();
  ends_.clear();
  if (read.status == TextFileRead::Status::kRead) {
    texts_.reserve(read.text.size());
    ForEachMessage(read.text, [this](std::string_view line) {
      if (shape_) {
        texts_ += shape_(line);
      } else {
        texts_ += line;
      }
      ends_.push_back(static_cast<std::uint32_t>(texts_.size()));
    });
  }
  // Only what they hold: a shape may make them shorter than the file.
  texts_.shrink_to_fit();
  ends_.shrink_to_fit();
  // A file that was not read has no stamp of the read; its own stamp
  // keeps Refresh() from trying it again and again.
  stamp_ = read.stamp.size >= 0 ? read.stamp : StampOf(file_);
}

bool SavedMessages::Refresh() {
  if (StampOf(file_) == stamp_) return false;
  const std::string texts = texts_;
  const std::vector<std::uint32_t> ends = ends_;
  Take(ReadTextFile(file_, kMaxFileBytes));
  return texts_ != texts || ends_ != ends;
}

SavedMessages::Added SavedMessages::Add(std::string_view message) {
  using Outcome = Added::Outcome;
  if (IsBlank(message)) return {.outcome = Outcome::kBlank};
  if (message.find_first_of("\n\r") != std::string_view::npos) return {.outcome = Outcome::kNotOneLine};
  if (IsComment(message)) return {.outcome = Outcome::kComment};
  if (!base::IsUtf8(message)) return {.outcome = Outcome::kNotWritten, .error = EILSEQ};

  // What the file holds now, not what it held at the last read: an
  // administrator's edit since then stays.
  const TextFileRead read = ReadTextFile(file_, kMaxFileBytes);
  Take(read);
  if (read.status != TextFileRead::Status::kRead && read.status != TextFileRead::Status::kMissing) {
    // Never written over: what cannot be read here may be someone's.
    return {.outcome = Outcome::kFileUnusable, .status = read.status, .error = read.error};
  }
  if (Contains(shape_ ? shape_(message) : std::string(message))) return {.outcome = Outcome::kAlreadySaved};

  std::string bytes = read.text;
  const std::size_t first_end = bytes.find('\n');
  const std::string_view line_end =
      first_end != std::string::npos && first_end > 0 && bytes[first_end - 1] == '\r' ? "\r\n" : "\n";
  // The last line's own end completed first: a lone CR there is the start
  // of its "\r\n", and the line reads the same with it whole.
  if (!bytes.empty() && bytes.back() == '\r') {
    bytes += '\n';
  } else if (!bytes.empty() && bytes.back() != '\n') {
    bytes += line_end;
  }
  bytes += message;
  bytes += line_end;
  // A file past the bound would read as no messages at all.
  if (bytes.size() > kMaxFileBytes) return {.outcome = Outcome::kNotWritten, .error = EFBIG};
  if (const int failed = ReplaceFile(file_, bytes)) return {.outcome = Outcome::kNotWritten, .error = failed};
  Take(ReadTextFile(file_, kMaxFileBytes));
  return {};
}

}  // namespace kalimbor::config
