#include "cli/command_line.h"

#include <sys/stat.h>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <array>
#include <string>

#include "comm/net_name.h"
#include "display/display_text.h"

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
    OptionText{nullptr, kPort, "NAME", "Use the port NAME, e.g. /dev/ttyUSB0 (repeatable)."},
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

const QString kProgram = QStringLiteral("kalimbor");

// The help's left column; a longer synopsis has its text on the next line.
constexpr qsizetype kSynopsisWidth = 24;

QCommandLineOption QtOption(const OptionText& option) {
  QStringList names;
  if (option.short_name != nullptr) names << QString::fromLatin1(option.short_name);
  names << QString::fromLatin1(option.long_name);
  return {names, QString::fromLatin1(option.description),
          option.value_name != nullptr ? QString::fromLatin1(option.value_name) : QString()};
}

// "-h, --help" or "    --port NAME", as the help's left column shows it.
QString Synopsis(const OptionText& option) {
  QString text = option.short_name != nullptr ? QStringLiteral("-%1, ").arg(QLatin1String(option.short_name))
                                              : QStringLiteral("    ");
  text += QStringLiteral("--%1").arg(QLatin1String(option.long_name));
  if (option.value_name != nullptr) text += QStringLiteral(" %1").arg(QLatin1String(option.value_name));
  return text;
}

bool IsControl(QChar c) { return c.category() == QChar::Other_Control; }

constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80 stands for the byte 0x80

// Whether text[at] stands for a byte that was not UTF-8: a unit of
// U+DC80 to U+DCFF that is not the low half of a pair (U+1F480 is U+D83D
// U+DC80).
bool IsEscapedByte(const QString& text, qsizetype at) {
  const char16_t unit = text.at(at).unicode();
  if (unit < kEscapeBase + 0x80 || unit > kEscapeBase + 0xFF) return false;
  return at == 0 || !text.at(at - 1).isHighSurrogate();
}

// `text` with each such unit made U+FFFD.
QString WithoutEscapes(QString text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (IsEscapedByte(text, i)) text[i] = QChar::ReplacementCharacter;
  }
  return text;
}

bool HasEscapes(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (IsEscapedByte(text, i)) return true;
  }
  return false;
}

// The user's text inside the one-line error: controls (a newline among them)
// would break the line, so they show as "?".
QString Shown(QString text) {
  std::replace_if(text.begin(), text.end(), IsControl, QChar(u'?'));
  return text;
}

// A saved message's number: decimal digits, from 1; nullopt for anything
// else, a sign or a space among it.
std::optional<int> MessageNumber(const QString& text) {
  constexpr qsizetype kMaxDigits = 9;  // always an int
  if (text.isEmpty() || text.size() > kMaxDigits) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) return std::nullopt;
  const int number = text.toInt();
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
  QString name;
  QString error;  // a usage error's text; empty when `name` is the port
};

PortName PortMeant(const QString& given, const PathLook& there) {
  // COM1 is the tty backend's own name.
  const bool com = given.size() > 3 && given.startsWith(QStringLiteral("COM")) &&
                   std::all_of(given.begin() + 3, given.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  if (com || given.contains(u'/') || given == u"." || given == u"..") return {.name = given};
  const std::string name = given.toStdString();
  for (const char* folder : {"/dev/serial/by-id/", "/dev/serial/by-path/", "/dev/"}) {
    if (there(folder + name)) return {.name = QString::fromLatin1(folder) + given};
  }
  if (comm::IsNetNameWithoutScheme(name)) {
    return {.error = QStringLiteral("--port %1 names no port: for a port on the network write rfc2217://%1 (telnet, "
                                    "RFC 2217) or socket://%1 (raw TCP)")
                         .arg(Shown(given))};
  }
  // Not there now: the adapter out, named as the box names it.
  if (given.startsWith(QStringLiteral("tty")) || given.startsWith(QStringLiteral("rfcomm"))) {
    return {.name = QStringLiteral("/dev/") + given};
  }
  if (given.startsWith(QStringLiteral("usb-"))) return {.name = QStringLiteral("/dev/serial/by-id/") + given};
  return {.name = given};
}

bool SomethingThere(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

CommandLine UsageError(const QString& message) {
  return {.action = CommandLine::Action::kUsageError, .error = QStringLiteral("%1: %2").arg(kProgram, message)};
}

// The parser names an unknown option without its dashes; it is shown the way
// it was typed, "-x" or "--name".
QString UnknownOption(const QString& name, const QStringList& arguments) {
  const QString long_form = QStringLiteral("--") + name;
  const bool typed_long = std::any_of(arguments.begin() + 1, arguments.end(), [&](const QString& argument) {
    return argument == long_form || argument.startsWith(long_form + u'=');
  });
  return QStringLiteral("unknown option '%1'").arg(Shown(typed_long ? long_form : QStringLiteral("-") + name));
}

// The parser's own error ("Missing value after '--port'."), in the form of
// the other errors: lower case first, no full stop.
QString ParserError(const QCommandLineParser& parser, const QStringList& arguments) {
  if (!parser.unknownOptionNames().isEmpty()) return UnknownOption(parser.unknownOptionNames().constFirst(), arguments);
  QString text = parser.errorText();
  if (text.isEmpty()) return QStringLiteral("the command line cannot be read");
  if (text.endsWith(u'.')) text.chop(1);
  text[0] = text[0].toLower();
  return Shown(text);
}

// An argument's bytes again, as ArgumentText() took them: a file name
// need not be UTF-8.
std::string ArgumentBytes(const QString& text) {
  std::string bytes;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (IsEscapedByte(text, i)) {
      bytes += static_cast<char>(text[i].unicode() - kEscapeBase);
      continue;
    }
    qsizetype end = i;
    while (end < text.size() && !IsEscapedByte(text, end)) ++end;
    bytes += text.mid(i, end - i).toStdString();
    i = end - 1;
  }
  return bytes;
}

// The --mqtt options, or the usage error they make.
struct MqttOptions {
  std::optional<mqtt::Settings> settings;
  QString error;
};

MqttOptions ParseMqtt(const QCommandLineParser& parser) {
  const auto value = [&parser](const char* name) { return parser.values(QString::fromLatin1(name)); };
  const auto error = [](const QString& text) { return MqttOptions{.error = text}; };
  const QStringList urls = value(kMqtt);
  if (urls.isEmpty()) {
    for (const char* option : {kTopic, kStatusTopic, kMqttPasswordFile, kMqttCafile, kMqttCert, kMqttKey}) {
      if (parser.isSet(QString::fromLatin1(option))) return error(QStringLiteral("--%1 goes with --mqtt").arg(option));
    }
    return {};
  }
  if (urls.size() > 1) return error(QStringLiteral("--mqtt given more than once"));
  mqtt::Settings settings;
  std::string problem;
  const std::optional<mqtt::Broker> broker = mqtt::ParseBroker(ArgumentBytes(urls.constFirst()), problem);
  if (!broker) return error(QStringLiteral("--mqtt: %1").arg(QString::fromStdString(problem)));
  settings.broker = *broker;
  for (const QString& topic : value(kTopic)) {
    const std::string bytes = ArgumentBytes(topic);
    if (!mqtt::ValidFilter(bytes))
      return error(QStringLiteral("'%1' is no MQTT topic to subscribe to").arg(Shown(topic)));
    if (std::find(settings.topics.begin(), settings.topics.end(), bytes) == settings.topics.end())
      settings.topics.push_back(bytes);
  }
  // Each of the others once: a script must not have to guess which was meant.
  const auto once = [&](const char* option, std::string& into) -> std::optional<QString> {
    const QStringList given = value(option);
    if (given.isEmpty()) return std::nullopt;
    if (given.size() > 1) return QStringLiteral("--%1 given more than once").arg(option);
    if (given.constFirst().isEmpty()) return QStringLiteral("--%1 needs a value").arg(option);
    into = ArgumentBytes(given.constFirst());
    return std::nullopt;
  };
  for (const auto& [option, into] :
       {std::pair{kStatusTopic, &settings.status_topic}, std::pair{kMqttPasswordFile, &settings.password_file},
        std::pair{kMqttCafile, &settings.cafile}, std::pair{kMqttCert, &settings.cert},
        std::pair{kMqttKey, &settings.key}}) {
    if (const std::optional<QString> wrong = once(option, *into)) return error(*wrong);
  }
  if (!settings.status_topic.empty() && !mqtt::ValidTopic(settings.status_topic)) {
    return error(QStringLiteral("'%1' is no MQTT topic to publish to (no wildcards)")
                     .arg(Shown(value(kStatusTopic).constFirst())));
  }
  if (settings.topics.empty() && settings.status_topic.empty()) {
    return error(QStringLiteral("--mqtt needs a --topic to take texts from or a --status-topic"));
  }
  if (!settings.broker.tls) {
    for (const char* option : {kMqttCafile, kMqttCert, kMqttKey}) {
      if (parser.isSet(QString::fromLatin1(option)))
        return error(QStringLiteral("--%1 goes with mqtts://").arg(option));
    }
  }
  if (settings.cert.empty() != settings.key.empty())
    return error(QStringLiteral("--mqtt-cert and --mqtt-key go together"));
  if (!settings.password_file.empty() && settings.broker.user.empty()) {
    return error(QStringLiteral("--mqtt-password-file needs a user: mqtt://USER@HOST"));
  }
  return {.settings = std::move(settings)};
}

}  // namespace

QString ArgumentText(std::string_view bytes) { return QString::fromStdU16String(display::DecodeBytes(bytes)); }

CommandLine ParseCommandLine(const QStringList& arguments, const PathLook& there) {
  // The parser needs the program's path in front, even when nothing gave one.
  const QStringList full = arguments.isEmpty() ? QStringList{kProgram} : arguments;
  QCommandLineParser parser;
  for (const OptionText& option : kOptions) parser.addOption(QtOption(option));
  if (!parser.parse(full)) return UsageError(ParserError(parser, full));
  if (!parser.positionalArguments().isEmpty()) {
    return UsageError(QStringLiteral("unexpected argument '%1'").arg(Shown(parser.positionalArguments().constFirst())));
  }

  CommandLine line;
  for (const QString& given : parser.values(QString::fromLatin1(kPort))) {
    // As every option but --send has always read them.
    const QString port = WithoutEscapes(given);
    if (port.isEmpty()) return UsageError(QStringLiteral("--port needs a port name"));
    if (std::any_of(port.begin(), port.end(), IsControl)) {
      return UsageError(QStringLiteral("the port name '%1' has a control character").arg(Shown(port)));
    }
    const PortName meant = PortMeant(port, there ? there : PathLook(&SomethingThere));
    if (!meant.error.isEmpty()) return UsageError(meant.error);
    if (!line.ports.contains(meant.name)) line.ports.append(meant.name);
  }
  const QStringList texts = parser.values(QString::fromLatin1(kSend));
  const QStringList numbers = parser.values(QString::fromLatin1(kMessage));
  const bool list_ports = parser.isSet(QString::fromLatin1(kListPorts));
  const bool list_messages = parser.isSet(QString::fromLatin1(kListMessages));
  if (!texts.isEmpty()) {
    // A script must not have to guess which text, or which port, it meant.
    if (texts.size() > 1) return UsageError(QStringLiteral("--send given more than once"));
    // An unset variable in a script reads as "", and must not clear the
    // display: an empty line on standard input does that on purpose.
    if (texts.constFirst().isEmpty()) return UsageError(QStringLiteral("--send needs a text"));
    if (line.ports.size() > 1) return UsageError(QStringLiteral("--send takes one --port"));
    if (list_ports) return UsageError(QStringLiteral("--send and --list-ports cannot go together"));
    if (!numbers.isEmpty()) return UsageError(QStringLiteral("--send and --message cannot go together"));
    if (list_messages) return UsageError(QStringLiteral("--send and --list-messages cannot go together"));
    line.send_text = texts.constFirst();
  }
  if (!numbers.isEmpty()) {
    if (numbers.size() > 1) return UsageError(QStringLiteral("--message given more than once"));
    const std::optional<int> number = MessageNumber(numbers.constFirst());
    if (!number) {
      return UsageError(
          QStringLiteral("--message needs the number of a saved message, not '%1'").arg(Shown(numbers.constFirst())));
    }
    if (line.ports.size() > 1) return UsageError(QStringLiteral("--message takes one --port"));
    if (list_ports) return UsageError(QStringLiteral("--message and --list-ports cannot go together"));
    if (list_messages) return UsageError(QStringLiteral("--message and --list-messages cannot go together"));
    line.message = *number;
  }
  if (list_ports && list_messages) {
    return UsageError(QStringLiteral("--list-ports and --list-messages cannot go together"));
  }
  const bool serve = parser.isSet(QString::fromLatin1(kServe));
  if (serve) {
    if (!texts.isEmpty()) return UsageError(QStringLiteral("--serve and --send cannot go together"));
    if (!numbers.isEmpty()) return UsageError(QStringLiteral("--serve and --message cannot go together"));
    if (list_ports) return UsageError(QStringLiteral("--serve and --list-ports cannot go together"));
    if (list_messages) return UsageError(QStringLiteral("--serve and --list-messages cannot go together"));
    if (line.ports.size() > 1) return UsageError(QStringLiteral("--serve takes one --port"));
  }
  if (parser.isSet(QString::fromLatin1(kSocketGroup))) {
    if (!serve) return UsageError(QStringLiteral("--socket-group goes with --serve"));
    const QStringList groups = parser.values(QString::fromLatin1(kSocketGroup));
    if (groups.size() > 1) return UsageError(QStringLiteral("--socket-group given more than once"));
    line.socket_group = groups.constFirst();
    if (line.socket_group.isEmpty() || HasEscapes(line.socket_group) ||
        std::any_of(line.socket_group.begin(), line.socket_group.end(), IsControl)) {
      return UsageError(QStringLiteral("--socket-group needs a group's name"));
    }
  }
  MqttOptions mqtt = ParseMqtt(parser);
  if (!mqtt.error.isEmpty()) return UsageError(mqtt.error);
  if (mqtt.settings && (!texts.isEmpty() || !numbers.isEmpty() || list_ports || list_messages)) {
    return UsageError(QStringLiteral("--mqtt goes with --serve or the window"));
  }
  line.mqtt = std::move(mqtt.settings);
  line.verbose = parser.isSet(QString::fromLatin1(kVerbose));
  if (parser.isSet(QString::fromLatin1(kHelp))) {
    line.action = CommandLine::Action::kHelp;
  } else if (parser.isSet(QString::fromLatin1(kVersion))) {
    line.action = CommandLine::Action::kVersion;
  } else if (!texts.isEmpty()) {
    line.action = CommandLine::Action::kSend;
  } else if (!numbers.isEmpty()) {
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

QString UsageText() {
  QString text = QStringLiteral(
                     "Usage: %1 [options]\n"
                     "Send a line of text to a text display on a serial port.\n"
                     "\n"
                     "Options:\n")
                     .arg(kProgram);
  for (const OptionText& option : kOptions) {
    const QString synopsis = Synopsis(option);
    const QString description = QString::fromLatin1(option.description);
    if (synopsis.size() > kSynopsisWidth) {
      text += QStringLiteral("  %1\n  %2  %3\n").arg(synopsis, QString(kSynopsisWidth, u' '), description);
    } else {
      text += QStringLiteral("  %1  %2\n").arg(synopsis, -static_cast<int>(kSynopsisWidth)).arg(description);
    }
  }
  return text;
}

QString VersionText() { return QStringLiteral("%1 %2").arg(kProgram, QStringLiteral(KALIMBOR_VERSION)); }

QString OneLine(QString text) {
  std::replace_if(
      text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }, QChar(u'?'));
  return text;
}

bool WriteText(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const auto size = static_cast<std::size_t>(bytes.size());
  const bool written = std::fwrite(bytes.constData(), 1, size, stream) == size;
  return std::fflush(stream) == 0 && written;
}

std::optional<int> RunPrintingActions(const CommandLine& line, std::FILE* out, std::FILE* err) {
  switch (line.action) {
    // What could not be printed is a failure, not a success.
    case CommandLine::Action::kHelp:
      return WriteText(out, UsageText()) ? 0 : kExitNotPrinted;
    case CommandLine::Action::kVersion:
      return WriteText(out, VersionText() + u'\n') ? 0 : kExitNotPrinted;
    case CommandLine::Action::kUsageError:
      WriteText(err, line.error + u'\n' + UsageText());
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
