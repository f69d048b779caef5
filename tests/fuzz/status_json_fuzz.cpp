// Fuzzes the status JSON that goes to the broker with strings of any bytes
// (a port's name, a text, a failure): the output must be one line of valid
// UTF-8 that a strict JSON reader takes as the object it stands for, and a
// string that was valid UTF-8 must read back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "mqtt/status.h"

namespace {

// A value of the status object: a string, true, false or null.
struct Value {
  enum class Kind { kString, kTrue, kFalse, kNull } kind = Kind::kNull;
  // The decoded text, filled only for kString and left empty for the other kinds.
  std::string text;
};

// Writes the shortest form, one to four bytes. The caller keeps surrogates out, and the largest
// code a pair can give is 0x10FFFF, so four bytes are enough.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80U) {
    out += static_cast<char>(code);
  } else if (code < 0x800U) {
    out += static_cast<char>(0xC0U | (code >> 6U));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  } else if (code < 0x10000U) {
    // For example 0x20AC gives E2 82 AC: the top four bits, then twice six bits.
    out += static_cast<char>(0xE0U | (code >> 12U));
    out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  } else {
    out += static_cast<char>(0xF0U | (code >> 18U));
    out += static_cast<char>(0x80U | ((code >> 12U) & 0x3FU));
    out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (code & 0x3FU));
  }
}

// A strict reader of the one shape the status has: an object of string,
// boolean and null values. nullopt for anything JSON does not allow.
class Reader {
 public:
  // Keeps a view, not a copy, so the JSON string must outlive the reader.
  explicit Reader(std::string_view json) : json_(json) {}

  // Works once per reader, as the position is not reset. Members stay in a vector in the order
  // they came, duplicates included, so that the caller can check order and count. An empty object
  // is refused, and so is a trailing comma, because a key must follow each time.
  std::optional<std::vector<std::pair<std::string, Value>>> Object() {
    std::vector<std::pair<std::string, Value>> members;
    Space();
    if (!Take('{')) return std::nullopt;
    for (;;) {
      Space();
      std::optional<std::string> key = String();
      if (!key) return std::nullopt;
      Space();
      if (!Take(':')) return std::nullopt;
      Space();
      std::optional<Value> value = Member();
      if (!value) return std::nullopt;
      members.emplace_back(std::move(*key), std::move(*value));
      Space();
      if (Take('}')) break;
      if (!Take(',')) return std::nullopt;
    }
    Space();
    // Anything but blanks after the closing brace makes the whole text invalid.
    if (at_ != json_.size()) return std::nullopt;
    return members;
  }

 private:
  // Moves on only when the character matches, so a caller can try one character and then another.
  bool Take(char c) {
    if (at_ < json_.size() && json_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    // The position never passes the end, so substr cannot throw. At the end it gives an empty
    // view, which matches no word.
    if (json_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // Line breaks are not skipped, although JSON allows them between tokens, because the status must
  // stay on one line.
  void Space() {
    while (at_ < json_.size() && (json_[at_] == ' ' || json_[at_] == '\t')) ++at_;
  }
  // Numbers, arrays and nested objects fall through to String and fail there. A word with
  // something stuck to it, such as truex, fails in Object, which then wants a comma or a brace.
  std::optional<Value> Member() {
    if (Word("true")) return Value{.kind = Value::Kind::kTrue};
    if (Word("false")) return Value{.kind = Value::Kind::kFalse};
    if (Word("null")) return Value{.kind = Value::Kind::kNull};
    std::optional<std::string> text = String();
    if (!text) return std::nullopt;
    return Value{.kind = Value::Kind::kString, .text = std::move(*text)};
  }
  std::optional<std::uint32_t> Hex4() {
    // Checked once for all four digits, so the loop can index without further tests.
    if (json_.size() - at_ < 4) return std::nullopt;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = json_[at_++];
      code <<= 4U;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return code;
  }
  // Returns the decoded contents without the quotes. Bytes from 0x80 up pass through unchecked;
  // ExpectString tests the result for valid UTF-8.
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (at_ < json_.size()) {
      const auto c = static_cast<unsigned char>(json_[at_++]);
      if (c == '"') return out;
      if (c < 0x20U) return std::nullopt;  // a control character must be escaped
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ == json_.size()) return std::nullopt;
      const char escape = json_[at_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<std::uint32_t> code = Hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xDC00U && *code <= 0xDFFFU) return std::nullopt;  // a lone low surrogate
          if (*code >= 0xD800U && *code <= 0xDBFFU) {
            if (!Word("\\u")) return std::nullopt;
            const std::optional<std::uint32_t> low = Hex4();
            if (!low || *low < 0xDC00U || *low > 0xDFFFU) return std::nullopt;
            *code = 0x10000U + ((*code - 0xD800U) << 10U) + (*low - 0xDC00U);
          }
          AppendUtf8(out, *code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  std::string_view json_;
  std::size_t at_ = 0;
};

// Takes the next piece of the input: its length is the next byte.
std::string Piece(const std::uint8_t*& data, std::size_t& size) {
  // Both parameters are references and move past what was taken, so successive calls walk through
  // the input. Once it is used up, each call gives an empty string.
  if (size == 0) return {};
  std::size_t length = *data++;
  --size;
  // A length byte of 200 with 10 bytes left gives a piece of 10.
  if (length > size) length = size;
  std::string piece(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  return piece;
}

void ExpectString(const Value& value, const std::string& given) {
  if (value.kind != Value::Kind::kString) std::abort();
  if (!kalimbor::base::IsUtf8(value.text)) std::abort();
  // Invalid input cannot come back unchanged in valid JSON, so for it only the validity of the
  // output is demanded, not its exact text.
  if (kalimbor::base::IsUtf8(given) && value.text != given) std::abort();
}

void ExpectOptional(const Value& value, const std::optional<std::string>& given) {
  // An absent value must be null and a present one a string, even when empty, so the two stay
  // distinguishable.
  if (!given) {
    if (value.kind != Value::Kind::kNull) std::abort();
    return;
  }
  ExpectString(value, *given);
}

void ExpectBool(const Value& value, bool given) {
  if (value.kind != (given ? Value::Kind::kTrue : Value::Kind::kFalse)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The low three bits set the booleans; the next three say whether text, sent_at and error are
  // present.
  const std::uint8_t flags = *data++;
  --size;
  kalimbor::mqtt::Status status;
  status.online = (flags & 1U) != 0;
  status.open = (flags & 2U) != 0;
  status.dsr = (flags & 4U) != 0;
  status.port = Piece(data, size);
  // The pieces are taken whatever the flags say, so changing a flag does not shift the rest of the
  // input.
  std::string text = Piece(data, size);
  std::string sent_at = Piece(data, size);
  // Takes all that is left without a length byte, so it can be longer than the 255 bytes a piece
  // may have.
  std::string error(reinterpret_cast<const char*>(data), size);
  if ((flags & 8U) != 0) status.text = std::move(text);
  if ((flags & 16U) != 0) status.sent_at = std::move(sent_at);
  if ((flags & 32U) != 0) status.error = std::move(error);

  const std::string json = kalimbor::mqtt::StatusJson(status);
  // Looks for a raw line break. One escaped inside a string is a backslash and an n, and does not
  // match.
  if (json.find('\n') != std::string::npos || !kalimbor::base::IsUtf8(json)) std::abort();
  Reader reader(json);
  const auto members = reader.Object();
  // The exact count also keeps the indexing of keys and of the members below in range.
  if (!members || members->size() != 7) std::abort();
  const char* const keys[] = {"online", "port", "open", "dsr", "text", "sent_at", "error"};
  for (std::size_t i = 0; i < members->size(); ++i) {
    if ((*members)[i].first != keys[i]) std::abort();
  }
  // Compared with the fields of status, since the local strings may have been moved into it.
  ExpectBool((*members)[0].second, status.online);
  ExpectString((*members)[1].second, status.port);
  ExpectBool((*members)[2].second, status.open);
  ExpectBool((*members)[3].second, status.dsr);
  ExpectOptional((*members)[4].second, status.text);
  ExpectOptional((*members)[5].second, status.sent_at);
  ExpectOptional((*members)[6].second, status.error);
  return 0;
}
