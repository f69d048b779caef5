// Fuzzes the command line with arguments of any bytes, as the kernel hands
// them over: what the parse gives back for an argument is the bytes that
// went in. A file name comes back byte for byte; a topic, a group and a
// port name that are UTF-8 come back as they were, characters past the
// BMP among them; what is not UTF-8 is refused, or for a port name read as
// U+FFFD, never kept as a byte that is not UTF-8. Input with NUL bytes is
// an argument list, split at them: whatever it holds, a usage error is one
// line of UTF-8 with no control character, and every port is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf16.h"
#include "base/utf8.h"
#include "cli/command_line.h"
#include "mqtt/settings.h"

namespace {

using kalimbor::cli::CommandLine;
using kalimbor::cli::ParseCommandLine;
using Arguments = std::vector<std::string>;

void Check(bool holds) {
  if (!holds) std::abort();
}

// Nothing is looked for on this machine: a name without a slash is found
// nowhere.
CommandLine Parse(Arguments arguments) {
  arguments.insert(arguments.begin(), "kalimbor");
  return ParseCommandLine(arguments, [](const std::string&) { return false; });
}

// Whether `text` holds a control character (C0, DEL or C1); a byte that is
// not UTF-8 is none.
bool HasControl(std::string_view text) {
  while (!text.empty()) {
    const kalimbor::base::Utf8CodePoint next = kalimbor::base::DecodeUtf8(text);
    if (next.length > 0 && (next.code_point < 0x20 || (next.code_point >= 0x7F && next.code_point <= 0x9F))) {
      return true;
    }
    text.remove_prefix(next.length == 0 ? 1 : next.length);
  }
  return false;
}

void CheckAnyList(const std::string& bytes) {
  Arguments arguments;
  for (std::size_t start = 0;;) {
    const std::size_t end = bytes.find('\0', start);
    arguments.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const CommandLine line = Parse(arguments);
  if (line.action == CommandLine::Action::kUsageError) {
    Check(line.error.starts_with("kalimbor: "));
    Check(kalimbor::base::IsUtf8(line.error) && !HasControl(line.error));
  } else {
    Check(line.error.empty());
  }
  for (const std::string& port : line.ports) Check(kalimbor::base::IsUtf8(port) && !HasControl(port));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) return 0;
  CheckAnyList(bytes);
  // An argument ends at its NUL.
  if (bytes.find('\0') != std::string::npos) return 0;
  const bool utf8 = kalimbor::base::IsUtf8(bytes);

  // Files: byte for byte, whatever they hold.
  using Settings = kalimbor::mqtt::Settings;
  for (const auto& [option, file] :
       {std::pair{"--mqtt-password-file", &Settings::password_file}, std::pair{"--mqtt-cafile", &Settings::cafile}}) {
    const CommandLine line = Parse({"--mqtt", "mqtts://till@broker", "--topic", "t", option, bytes});
    Check(line.action == CommandLine::Action::kRun && line.mqtt.has_value());
    Check((*line.mqtt).*file == bytes);
  }

  // A topic: taken as it is when MQTT takes it, else refused.
  const CommandLine topic = Parse({"--mqtt", "mqtt://broker", "--topic", bytes});
  if (kalimbor::mqtt::ValidFilter(bytes)) {
    Check(topic.action == CommandLine::Action::kRun && topic.mqtt && topic.mqtt->topics.size() == 1 &&
          topic.mqtt->topics.front() == bytes);
  } else {
    Check(topic.action == CommandLine::Action::kUsageError);
  }

  // A group: its UTF-8 name, or refused.
  const CommandLine group = Parse({"--serve", "--socket-group", bytes});
  if (utf8 && !HasControl(bytes)) {
    Check(group.action == CommandLine::Action::kServe && group.socket_group == bytes);
  } else {
    Check(group.action == CommandLine::Action::kUsageError);
  }

  // A port's path: its UTF-8 name, or one with U+FFFD in place of each
  // byte that was not UTF-8.
  const CommandLine port = Parse({"--port", "/" + bytes});
  if (HasControl(bytes)) {
    Check(port.action == CommandLine::Action::kUsageError);
  } else {
    Check(port.action == CommandLine::Action::kRun && port.ports.size() == 1);
    Check(port.ports.front() == "/" + kalimbor::base::Utf8FromUtf16(kalimbor::base::Utf16FromUtf8(bytes)));
    if (utf8) Check(port.ports.front() == "/" + bytes);
  }

  // --send: the text's bytes, kept for the send to check.
  const CommandLine send = Parse({"--send", bytes});
  Check(send.action == CommandLine::Action::kSend && send.send_text == bytes);
  return 0;
}
