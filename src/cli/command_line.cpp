#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf16.h"
#include "base/utf8.h"
#include "cli/command_line_platform.h"
#include "comm/net_name.h"

namespace kalimbor::cli {

namespace {

// One row per option: the parser and the help text are both made from it,
// so a new option is one row here and one field in CommandLine.
struct OptionText {
  const char* short_name;  // nullptr when there is none
  const char* long_name;
  const char* value_name;  // nullptr for an option without a value
  const char* description;
};

// Long names without dashes, as QCommandLineParser takes them. The table and the lookups share
// these constants, but many error texts below spell the option out again, so a renamed option must
// be changed there too.
constexpr const char* kPort = "port";
constexpr const char* kSend = "send";
constexpr const char* kMessage = "message";
constexpr const char* kVerbose = "verbose";
constexpr const char* kListPorts = "list-ports";
constexpr const char* kListMessages = "list-messages";
constexpr const char* kServe = "serve";
constexpr const char* kSocketGroup = "socket-group";
constexpr const char* kMqtt = "mqtt";
constexpr const char* kTopic = "topic";
constexpr const char* kStatusTopic = "status-topic";
constexpr const char* kMqttPasswordFile = "mqtt-password-file";
constexpr const char* kMqttCafile = "mqtt-cafile";
constexpr const char* kMqttCert = "mqtt-cert";
constexpr const char* kMqttKey = "mqtt-key";
constexpr const char* kHelp = "help";
constexpr const char* kVersion = "version";

constexpr std::array kOptions{
    OptionText{nullptr, kPort, "NAME", nullptr},  // PortDescription()
    OptionText{nullptr, kSend, "TEXT", "Send TEXT without a window and exit (- for stdin)."},
    OptionText{nullptr, kMessage, "N", "Send saved message N without a window and exit."},
    OptionText{nullptr, kVerbose, nullptr, "With --send or --message, print what went where."},
    OptionText{nullptr, kListPorts, nullptr, "Print the serial ports found and exit."},
    OptionText{nullptr, kListMessages, nullptr, "Print the saved messages, numbered, and exit."},
    OptionText{nullptr, kServe, nullptr, "Hold the port, no window; send what is handed in."},
    OptionText{nullptr, kSocketGroup, "GROUP", "With --serve, let GROUP's programs hand texts in."},
    OptionText{nullptr, kMqtt, "URL", "Take texts from the MQTT broker URL, mqtt://HOST."},
    OptionText{nullptr, kTopic, "TOPIC", "With --mqtt, show what comes on TOPIC (repeatable)."},
    OptionText{nullptr, kStatusTopic, "TOPIC", "With --mqtt, publish the display's status on TOPIC."},
    OptionText{nullptr, kMqttPasswordFile, "FILE", "The broker user's password: the first line of FILE."},
    OptionText{nullptr, kMqttCafile, "FILE", "With mqtts://, the CA to check the broker against."},
    OptionText{nullptr, kMqttCert, "FILE", "With mqtts://, this client's certificate."},
    OptionText{nullptr, kMqttKey, "FILE", "With mqtts://, the key of --mqtt-cert."},
    OptionText{"h", kHelp, nullptr, "Print this help and exit."},
    OptionText{"v", kVersion, nullptr, "Print the version and exit."},
};

constexpr std::string_view kProgram = "kalimbor";

// The --port row of the help, with the platform's example.
std::string PortDescription() {
  return "Use the port NAME, e.g. " + std::string(platform::PortExample()) + " (repeatable).";
}

// The help's left column; a longer synopsis has its text on the next line.
constexpr std::size_t kSynopsisWidth = 24;

// -h and -v take no value, so a run of short options ("-hv") never holds
// one.
static_assert(std::none_of(kOptions.begin(), kOptions.end(),
                           [](const OptionText& option) { return option.short_name && option.value_name; }));

// "-h, --help" or "    --port NAME", as the help's left column shows it.
std::string Synopsis(const OptionText& option) {
  std::string text = option.short_name != nullptr ? std::string("-") + option.short_name + ", " : "    ";
  text += std::string("--") + option.long_name;
  if (option.value_name != nullptr) text += std::string(" ") + option.value_name;
  return text;
}

constexpr bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// `text` a character at a time: `each` gets its bytes and its code point,
// or nullopt for a byte that is not part of a UTF-8 sequence.
template <typename Each>
void ForEachCharacter(std::string_view text, Each each) {
  while (!text.empty()) {
    const base::Utf8CodePoint next = base::DecodeUtf8(text);
    const std::size_t length = next.length == 0 ? 1 : next.length;
    each(text.substr(0, length), next.length == 0 ? std::nullopt : std::optional<char32_t>(next.code_point));
    text.remove_prefix(length);
  }
}

bool HasControl(std::string_view text) {
  bool found = false;
  ForEachCharacter(text, [&found](std::string_view, std::optional<char32_t> c) { found |= c && IsControl(*c); });
  return found;
}

// `text` with each byte that is not part of a UTF-8 sequence as U+FFFD.
std::string Utf8Text(std::string_view text) {
  if (base::IsUtf8(text)) return std::string(text);
  std::string made;
  ForEachCharacter(text, [&made](std::string_view bytes, std::optional<char32_t> c) {
    if (c) {
      made += bytes;
    } else {
      base::AppendUtf8(made, 0xFFFD);
    }
  });
  return made;
}

// An argument inside the one-line error: controls (a newline among them)
// would break the line, and a byte that is not UTF-8 is no character, so
// each shows as "?".
std::string Shown(std::string_view text) {
  std::string shown;
  ForEachCharacter(text, [&shown](std::string_view bytes, std::optional<char32_t> c) {
    if (c && !IsControl(*c)) {
      shown += bytes;
    } else {
      shown += '?';
    }
  });
  return shown;
}

// A saved message's number: decimal digits, from 1; nullopt for anything
// else, a sign or a space among it.
std::optional<int> MessageNumber(std::string_view text) {
  constexpr std::size_t kMaxDigits = 9;  // always an int
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  if (number < 1) return std::nullopt;
  return number;
}

// What a port name the window shows means: the box shows "ttyUSB0" for
// /dev/ttyUSB0 and for a by-id name that leads there, a by-id name's last
// part while its adapter is out, "COM1" as it is, and a network port
// without its scheme. A name with no slash is looked for where udev and
// the kernel put ports; a network port without its scheme is refused with
// the two ways to write it.
struct PortName {
  std::string name;
  std::string error;  // a usage error's text; empty when `name` is the port
};

PortName PortMeant(const std::string& given, const PathLook& there) {
  // COM1 is the serial backend's own name.
  const bool com = given.size() > 3 && given.starts_with("COM") &&
                   std::all_of(given.begin() + 3, given.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (com || platform::HasDirectory(given) || given == "." || given == "..") return {.name = given};
  for (const std::string_view folder : platform::ShortNameFolders()) {
    const std::string path = std::string(folder) + given;
    if (there(path)) return {.name = path};
  }
  if (comm::IsNetNameWithoutScheme(given)) {
    const std::string shown = Shown(given);
    return {.error = "--port " + shown + " names no port: for a port on the network write rfc2217://" + shown +
                     " (telnet, RFC 2217) or socket://" + shown + " (raw TCP)"};
  }
  // Not there now: the adapter out, named as the box names it.
  return {.name = platform::AbsentShortName(given)};
}

CommandLine UsageError(const std::string& message) {
  return {.action = CommandLine::Action::kUsageError, .error = std::string(kProgram) + ": " + message};
}

// An unknown option's name: a long option's, or one character of a run of
// short ones. A character past the BMP was two names to the parser, its
// first half shown as "?".
struct UnknownName {
  std::string name;
  bool half = false;
};

// The options as the command line gives them, in its order.
class Options {
 public:
  [[nodiscard]] const std::vector<std::string>& Values(std::string_view name) const { return values_[Index(name)]; }
  [[nodiscard]] bool IsSet(std::string_view name) const { return set_[Index(name)]; }
  std::vector<std::string>& ValuesOf(std::size_t option) { return values_[option]; }
  void Set(std::size_t option) { set_[option] = true; }

  // The option named `name` (its long name or its short one).
  static std::optional<std::size_t> Find(std::string_view name) {
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
      if (name == kOptions[i].long_name || (kOptions[i].short_name != nullptr && name == kOptions[i].short_name)) {
        return i;
      }
    }
    return std::nullopt;
  }

  std::vector<std::string> positional;
  std::optional<UnknownName> unknown;  // the first one
  std::string problem;                 // the last missing or unexpected value

 private:
  static std::size_t Index(std::string_view name) { return Find(name).value_or(0); }

  std::array<std::vector<std::string>, kOptions.size()> values_;
  std::array<bool, kOptions.size()> set_{};
};

// "-hv": each character an option of its own; what follows "=" is a value
// none of them takes.
void ReadShortOptions(std::string_view argument, Options& options) {
  std::string_view rest = argument.substr(1);
  std::optional<std::size_t> last;  // the option of the character looked at last
  while (!rest.empty()) {
    const base::Utf8CodePoint next = base::DecodeUtf8(rest);
    const std::string_view name = rest.substr(0, next.length == 0 ? 1 : next.length);
    rest.remove_prefix(name.size());
    last = name.size() == 1 ? Options::Find(name) : std::nullopt;
    if (!last) {
      if (!options.unknown) options.unknown = UnknownName{.name = std::string(name), .half = next.code_point > 0xFFFF};
      continue;
    }
    options.Set(*last);
    if (rest.starts_with('=')) break;
  }
  if (const std::size_t assign = argument.find('='); last && assign != std::string_view::npos) {
    options.problem = "unexpected value after '" + std::string(argument.substr(0, assign)) + "'";
  }
}

// "--name", "--name=value" or "--name value" at arguments[at]; `at` moves
// past a value taken from the next argument.
void ReadLongOption(const std::vector<std::string>& arguments, std::size_t& at, Options& options) {
  const std::string& argument = arguments[at];
  const std::size_t assign = argument.find('=');
  const std::string_view name =
      std::string_view(argument).substr(2, assign == std::string::npos ? std::string::npos : assign - 2);
  const std::optional<std::size_t> option = Options::Find(name);
  if (!option) {
    if (!options.unknown) options.unknown = UnknownName{.name = std::string(name)};
    return;
  }
  options.Set(*option);
  if (kOptions[*option].value_name == nullptr) {
    if (assign != std::string::npos) options.problem = "unexpected value after '" + argument.substr(0, assign) + "'";
    return;
  }
  if (assign != std::string::npos) {
    options.ValuesOf(*option).push_back(argument.substr(assign + 1));
  } else if (at + 1 < arguments.size()) {
    options.ValuesOf(*option).push_back(arguments[++at]);
  } else {
    options.problem = "missing value after '" + argument + "'";
  }
}

// Every argument after the program's path: a value after "=" or as the
// next argument, whatever it starts with; "--" ends the options, and "-"
// alone is an argument.
Options ReadOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool only_arguments = false;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (only_arguments || argument == "-" || !argument.starts_with('-')) {
      options.positional.push_back(argument);
    } else if (argument == "--") {
      only_arguments = true;
    } else if (argument.starts_with("--")) {
      ReadLongOption(arguments, at, options);
    } else {
      ReadShortOptions(argument, options);
    }
  }
  return options;
}

// An unknown option as it was typed, "-x" or "--name": a character of a
// run of short ones that was also typed as a long option shows as that.
std::string UnknownOption(const UnknownName& unknown, const std::vector<std::string>& arguments) {
  const std::string long_form = "--" + unknown.name;
  const bool typed_long = !unknown.half && std::any_of(arguments.begin() + 1, arguments.end(), [&](const auto& given) {
    return given == long_form || given.starts_with(long_form + '=');
  });
  return "unknown option '" + std::string(typed_long ? "--" : "-") + (unknown.half ? "?" : Shown(unknown.name)) + "'";
}

// The --mqtt options, or the usage error they make.
struct MqttOptions {
  std::optional<mqtt::Settings> settings;
  std::string error;
};

MqttOptions ParseMqtt(const Options& options) {
  const auto error = [](std::string text) { return MqttOptions{.error = std::move(text)}; };
  const std::vector<std::string>& urls = options.Values(kMqtt);
  if (urls.empty()) {
    for (const char* option : {kTopic, kStatusTopic, kMqttPasswordFile, kMqttCafile, kMqttCert, kMqttKey}) {
      if (options.IsSet(option)) return error("--" + std::string(option) + " goes with --mqtt");
    }
    return {};
  }
  if (urls.size() > 1) return error("--mqtt given more than once");
  mqtt::Settings settings;
  std::string problem;
  const std::optional<mqtt::Broker> broker = mqtt::ParseBroker(urls.front(), problem);
  if (!broker) return error("--mqtt: " + problem);
  settings.broker = *broker;
  for (const std::string& topic : options.Values(kTopic)) {
    if (!mqtt::ValidFilter(topic)) return error("'" + Shown(topic) + "' is no MQTT topic to subscribe to");
    if (std::find(settings.topics.begin(), settings.topics.end(), topic) == settings.topics.end())
      settings.topics.push_back(topic);
  }
  // Each of the others once: a script must not have to guess which was meant.
  const auto once = [&](const char* option, std::string& into) -> std::optional<std::string> {
    const std::vector<std::string>& given = options.Values(option);
    if (given.empty()) return std::nullopt;
    if (given.size() > 1) return "--" + std::string(option) + " given more than once";
    if (given.front().empty()) return "--" + std::string(option) + " needs a value";
    into = given.front();
    return std::nullopt;
  };
  for (const auto& [option, into] :
       {std::pair{kStatusTopic, &settings.status_topic}, std::pair{kMqttPasswordFile, &settings.password_file},
        std::pair{kMqttCafile, &settings.cafile}, std::pair{kMqttCert, &settings.cert},
        std::pair{kMqttKey, &settings.key}}) {
    if (std::optional<std::string> wrong = once(option, *into)) return error(std::move(*wrong));
  }
  if (!settings.status_topic.empty() && !mqtt::ValidTopic(settings.status_topic)) {
    return error("'" + Shown(settings.status_topic) + "' is no MQTT topic to publish to (no wildcards)");
  }
  if (settings.topics.empty() && settings.status_topic.empty()) {
    return error("--mqtt needs a --topic to take texts from or a --status-topic");
  }
  if (!settings.broker.tls) {
    for (const char* option : {kMqttCafile, kMqttCert, kMqttKey}) {
      if (options.IsSet(option)) return error("--" + std::string(option) + " goes with mqtts://");
    }
  }
  if (settings.cert.empty() != settings.key.empty()) return error("--mqtt-cert and --mqtt-key go together");
  if (!settings.password_file.empty() && settings.broker.user.empty()) {
    return error("--mqtt-password-file needs a user: mqtt://USER@HOST");
  }
  return {.settings = std::move(settings)};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const PathLook& there) {
  // The program's path in front, even when nothing gave one.
  const std::vector<std::string> full = arguments.empty() ? std::vector<std::string>{std::string(kProgram)} : arguments;
  const Options options = ReadOptions(full);
  if (options.unknown) return UsageError(UnknownOption(*options.unknown, full));
  if (!options.problem.empty()) return UsageError(options.problem);
  if (!options.positional.empty()) return UsageError("unexpected argument '" + Shown(options.positional.front()) + "'");
  for (const OptionText& option : kOptions) {
    if (!options.IsSet(option.long_name)) continue;
    if (std::string why = platform::Unavailable(option.long_name); !why.empty()) return UsageError(why);
  }

  CommandLine line;
  for (const std::string& given : options.Values(kPort)) {
    // As every option but --send has always read them.
    const std::string port = Utf8Text(given);
    if (port.empty()) return UsageError("--port needs a port name");
    if (HasControl(port)) return UsageError("the port name '" + Shown(port) + "' has a control character");
    const PortName meant = PortMeant(port, there ? there : PathLook(&platform::SomethingThere));
    if (!meant.error.empty()) return UsageError(meant.error);
    if (std::find(line.ports.begin(), line.ports.end(), meant.name) == line.ports.end())
      line.ports.push_back(meant.name);
  }
  const std::vector<std::string>& texts = options.Values(kSend);
  const std::vector<std::string>& numbers = options.Values(kMessage);
  const bool list_ports = options.IsSet(kListPorts);
  const bool list_messages = options.IsSet(kListMessages);
  if (!texts.empty()) {
    // A script must not have to guess which text, or which port, it meant.
    if (texts.size() > 1) return UsageError("--send given more than once");
    // An unset variable in a script reads as "", and must not clear the
    // display: an empty line on standard input does that on purpose.
    if (texts.front().empty()) return UsageError("--send needs a text");
    if (line.ports.size() > 1) return UsageError("--send takes one --port");
    if (list_ports) return UsageError("--send and --list-ports cannot go together");
    if (!numbers.empty()) return UsageError("--send and --message cannot go together");
    if (list_messages) return UsageError("--send and --list-messages cannot go together");
    line.send_text = texts.front();
  }
  if (!numbers.empty()) {
    if (numbers.size() > 1) return UsageError("--message given more than once");
    const std::optional<int> number = MessageNumber(numbers.front());
    if (!number) {
      return UsageError("--message needs the number of a saved message, not '" + Shown(numbers.front()) + "'");
    }
    if (line.ports.size() > 1) return UsageError("--message takes one --port");
    if (list_ports) return UsageError("--message and --list-ports cannot go together");
    if (list_messages) return UsageError("--message and --list-messages cannot go together");
    line.message = *number;
  }
  if (list_ports && list_messages) return UsageError("--list-ports and --list-messages cannot go together");
  const bool serve = options.IsSet(kServe);
  if (serve) {
    if (!texts.empty()) return UsageError("--serve and --send cannot go together");
    if (!numbers.empty()) return UsageError("--serve and --message cannot go together");
    if (list_ports) return UsageError("--serve and --list-ports cannot go together");
    if (list_messages) return UsageError("--serve and --list-messages cannot go together");
    if (line.ports.size() > 1) return UsageError("--serve takes one --port");
  }
  if (options.IsSet(kSocketGroup)) {
    if (!serve) return UsageError("--socket-group goes with --serve");
    const std::vector<std::string>& groups = options.Values(kSocketGroup);
    if (groups.size() > 1) return UsageError("--socket-group given more than once");
    line.socket_group = groups.front();
    if (line.socket_group.empty() || !base::IsUtf8(line.socket_group) || HasControl(line.socket_group)) {
      return UsageError("--socket-group needs a group's name");
    }
  }
  MqttOptions mqtt = ParseMqtt(options);
  if (!mqtt.error.empty()) return UsageError(mqtt.error);
  if (mqtt.settings && (!texts.empty() || !numbers.empty() || list_ports || list_messages)) {
    return UsageError("--mqtt goes with --serve or the window");
  }
  line.mqtt = std::move(mqtt.settings);
  line.verbose = options.IsSet(kVerbose);
  if (options.IsSet(kHelp)) {
    line.action = CommandLine::Action::kHelp;
  } else if (options.IsSet(kVersion)) {
    line.action = CommandLine::Action::kVersion;
  } else if (!texts.empty()) {
    line.action = CommandLine::Action::kSend;
  } else if (!numbers.empty()) {
    line.action = CommandLine::Action::kSendMessage;
  } else if (serve) {
    line.action = CommandLine::Action::kServe;
  } else if (list_ports) {
    line.action = CommandLine::Action::kListPorts;
  } else if (list_messages) {
    line.action = CommandLine::Action::kListMessages;
  }
  return line;
}

std::string UsageText() {
  std::string text = "Usage: " + std::string(kProgram) +
                     " [options]\n"
                     "Send a line of text to a text display on a serial port.\n"
                     "\n"
                     "Options:\n";
  for (const OptionText& option : kOptions) {
    // What this platform lacks is not offered; asked for, it says why.
    if (!platform::Unavailable(option.long_name).empty()) continue;
    const std::string synopsis = Synopsis(option);
    if (synopsis.size() > kSynopsisWidth) {
      text += "  " + synopsis + "\n  " + std::string(kSynopsisWidth, ' ');
    } else {
      text += "  " + synopsis + std::string(kSynopsisWidth - synopsis.size(), ' ');
    }
    text += std::string("  ") + (option.long_name == kPort ? PortDescription() : option.description) + "\n";
  }
  return text;
}

std::string VersionText() { return std::string(kProgram) + " " + KALIMBOR_VERSION; }

std::string OneLine(std::string_view text) {
  std::string line;
  ForEachCharacter(text, [&line](std::string_view bytes, std::optional<char32_t> c) {
    if (!c) {
      base::AppendUtf8(line, 0xFFFD);
    } else if (IsControl(*c)) {
      line += '?';
    } else {
      line += bytes;
    }
  });
  return line;
}

bool WriteText(std::FILE* stream, std::string_view text) { return platform::WriteUtf8(stream, Utf8Text(text)); }

std::optional<int> RunPrintingActions(const CommandLine& line, std::FILE* out, std::FILE* err) {
  switch (line.action) {
    // What could not be printed is a failure, not a success.
    case CommandLine::Action::kHelp:
      return WriteText(out, UsageText()) ? 0 : kExitNotPrinted;
    case CommandLine::Action::kVersion:
      return WriteText(out, VersionText() + '\n') ? 0 : kExitNotPrinted;
    case CommandLine::Action::kUsageError:
      WriteText(err, line.error + '\n' + UsageText());
      return kExitUsage;
    case CommandLine::Action::kRun:
    case CommandLine::Action::kListPorts:
    case CommandLine::Action::kSend:
    case CommandLine::Action::kServe:
    case CommandLine::Action::kSendMessage:
    case CommandLine::Action::kListMessages:
      break;
  }
  return std::nullopt;
}

}  // namespace kalimbor::cli
