// Fuzzes the command line with arguments of any bytes, as the kernel hands
// them over: what the parse gives back for an argument is the bytes that
// went in. A file name comes back byte for byte; a topic, a group and a
// port name that are UTF-8 come back as they were, characters past the
// BMP among them (U+1F480's low surrogate is U+DC80, which alone stands for
// the byte 0x80); what is not UTF-8 is refused, or for a port name read as
// U+FFFD, never as a lone surrogate.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "cli/command_line.h"
#include "mqtt/settings.h"

namespace {

using kalimbor::cli::ArgumentText;
using kalimbor::cli::CommandLine;
using kalimbor::cli::ParseCommandLine;

void Check(bool holds) {
  if (!holds) std::abort();
}

CommandLine Parse(const QStringList& arguments) { return ParseCommandLine(QStringList{"kalimbor"} + arguments); }

bool HasControl(const QString& text) {
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) return true;
  }
  return false;
}

bool HasLoneSurrogate(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (text.at(i).isSurrogate()) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // An argument ends at its NUL.
  if (bytes.empty() || bytes.find('\0') != std::string::npos) return 0;
  const QString given = ArgumentText(bytes);
  const bool utf8 = kalimbor::base::IsUtf8(bytes);

  // Files: byte for byte, whatever they hold.
  using Settings = kalimbor::mqtt::Settings;
  for (const auto& [option, file] :
       {std::pair{"--mqtt-password-file", &Settings::password_file}, std::pair{"--mqtt-cafile", &Settings::cafile}}) {
    const CommandLine line =
        Parse({"--mqtt", "mqtts://till@broker", "--topic", "t", QString::fromLatin1(option), given});
    Check(line.action == CommandLine::Action::kRun && line.mqtt.has_value());
    Check((*line.mqtt).*file == bytes);
  }

  // A topic: taken as it is when MQTT takes it, else refused.
  const CommandLine topic = Parse({"--mqtt", "mqtt://broker", "--topic", given});
  if (kalimbor::mqtt::ValidFilter(bytes)) {
    Check(topic.action == CommandLine::Action::kRun && topic.mqtt && topic.mqtt->topics.size() == 1 &&
          topic.mqtt->topics.front() == bytes);
  } else {
    Check(topic.action == CommandLine::Action::kUsageError);
  }

  // A group: its UTF-8 name, or refused.
  const CommandLine group = Parse({"--serve", "--socket-group", given});
  if (utf8 && !HasControl(given)) {
    Check(group.action == CommandLine::Action::kServe && group.socket_group.toUtf8().toStdString() == bytes);
  } else {
    Check(group.action == CommandLine::Action::kUsageError);
  }

  // A port's path: its UTF-8 name, or one with U+FFFD in place of what was
  // not UTF-8; never a lone surrogate.
  const CommandLine port = Parse({"--port", ArgumentText("/" + bytes)});
  if (HasControl(given)) {
    Check(port.action == CommandLine::Action::kUsageError);
  } else {
    Check(port.action == CommandLine::Action::kRun && port.ports.size() == 1);
    Check(!HasLoneSurrogate(port.ports.front()));
    if (utf8) Check(port.ports.front().toUtf8().toStdString() == "/" + bytes);
  }
  return 0;
}
