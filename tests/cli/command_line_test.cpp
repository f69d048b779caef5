// The command line: what each form of argument list asks for, and what the
// printing actions write where. Arguments are bytes, as the kernel hands
// them over.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace kalimbor::testing {
namespace {

using cli::CommandLine;
using Action = CommandLine::Action;

using Arguments = std::vector<std::string>;

// Takes the left list by value, so appending to it leaves the caller's own list unchanged. Order
// is kept, left before right: Arguments{"--serve"} + broker gives --serve, --mqtt, its URL,
// --topic, its topic. The tables lean on that order, because the parser takes the first element
// for the program's path.
Arguments operator+(Arguments front, const Arguments& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// One row of the table, filled by position, so the order of these fields is part of how each row
// reads. Fields left off at the end take their defaults, and those defaults are compared too.
struct Case {
  const char* what;
  Arguments arguments;  // after the program's path
  Action action;
  // In the order first given and without repeats: COM2, COM1, COM2 is expected as COM2, COM1. Rows
  // that expect a usage error leave it empty even where a good --port came first.
  std::vector<std::string> ports;
  // Looked for only in rows that expect kUsageError. An empty string is found in every line, so
  // such a row needs a part here to check anything about the wording.
  std::string error_part;  // kUsageError: a part of the error line
  // Compared for every action, not for kSend alone. When --help wins over --send x, the text is
  // still expected to be "x"; when the line is a usage error, it is expected to be empty.
  std::string send_text;   // kSend
  bool verbose = false;
  // Zero stands for no message asked for, which cannot clash with a real number because --message
  // 0 is refused. It comes last, so a row that sets it has to spell out the send text and verbose
  // before it, as in {}, false, 3.
  int message = 0;  // kSendMessage
};

// Each row goes through the parser alone and its whole result is compared, so a row also shows
// what an option must leave untouched. The rows cover single options first, then the pairs that
// exclude each other, then which action wins: an error over help, help over version, and both of
// those over sending or listing.
TEST(ParseCommandLine, EachFormOfArgumentList) {
  // Holds many dashes and goes in as --port=NAME, so the row shows that only the start of an
  // argument makes it an option and that the full name comes out unchanged.
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2X9B-if00-port0";
  // The name with a NUL is built with its length, 6 for COM1, the NUL and x; from the bare literal
  // the string would stop at COM1 and the row would test a good name. The pairs that exclude each
  // other are mostly refused by naming both options, so the parts looked for hold both names.
  const std::vector<Case> table = {
      {"no option", {}, Action::kRun, {}, {}},
      {"--port once", {"--port", "COM1"}, Action::kRun, {"COM1"}, {}},
      {"--port twice, in the order given",
       {"--port", "/dev/ttyUSB0", "--port", "COM1"},
       Action::kRun,
       {"/dev/ttyUSB0", "COM1"},
       {}},
      {"a repeat dropped", {"--port", "COM2", "--port", "COM1", "--port", "COM2"}, Action::kRun, {"COM2", "COM1"}, {}},
      {"names differing in case are two", {"--port", "com1", "--port", "COM1"}, Action::kRun, {"com1", "COM1"}, {}},
      {"--port=VALUE, colons kept", {"--port=" + by_id}, Action::kRun, {by_id}, {}},
      {"a network name", {"--port=rfcomm2217://host:2217"}, Action::kRun, {"rfcomm2217://host:2217"}, {}},
      {"a name with spaces", {"--port", "My Port"}, Action::kRun, {"My Port"}, {}},
      {"--port with no value", {"--port"}, Action::kUsageError, {}, "--port"},
      {"--port with an empty value", {"--port", ""}, Action::kUsageError, {}, "--port needs a port name"},
      {"--port= with an empty value", {"--port="}, Action::kUsageError, {}, "--port needs a port name"},
      {"an empty value after a good one", {"--port", "COM1", "--port", ""}, Action::kUsageError, {}, "--port"},
      {"a newline in the name", {"--port", "COM1\nCOM2"}, Action::kUsageError, {}, "'COM1?COM2'"},
      {"a NUL in the name", {"--port", std::string("COM1\0x", 6)}, Action::kUsageError, {}, "control"},
      {"unknown long option", {"--bogus"}, Action::kUsageError, {}, "unknown option '--bogus'"},
      {"unknown short option", {"-x"}, Action::kUsageError, {}, "unknown option '-x'"},
      {"a long option with one dash", {"-port", "COM1"}, Action::kUsageError, {}, "unknown option '-p'"},
      {"a positional argument", {"COM1"}, Action::kUsageError, {}, "unexpected argument 'COM1'"},
      {"an option after --", {"--", "--port"}, Action::kUsageError, {}, "unexpected argument '--port'"},
      {"a value for an option without one", {"--list-ports=yes"}, Action::kUsageError, {}, "--list-ports"},
      {"--list-ports", {"--list-ports"}, Action::kListPorts, {}, {}},
      {"--list-ports with --port", {"--port", "COM1", "--list-ports"}, Action::kListPorts, {"COM1"}, {}},
      {"--help", {"--help"}, Action::kHelp, {}, {}},
      {"-h", {"-h"}, Action::kHelp, {}, {}},
      {"--version", {"--version"}, Action::kVersion, {}, {}},
      {"-v", {"-v"}, Action::kVersion, {}, {}},
      {"help wins over version", {"--version", "-h"}, Action::kHelp, {}, {}},
      {"an error wins over help", {"--help", "--bogus"}, Action::kUsageError, {}, "'--bogus'"},
      {"an error wins over version", {"-v", "extra"}, Action::kUsageError, {}, "'extra'"},
      {"a port name that is not UTF-8 reads as before", {"--port", "/dev/x\xFF"}, Action::kRun, {"/dev/x\uFFFD"}, {}},
      // U+1F480, whose low surrogate U+DC80 is no byte that was not UTF-8.
      {"a port name with a character past the BMP",
       {"--port", "/dev/\xF0\x9F\x92\x80"},
       Action::kRun,
       {"/dev/\U0001F480"},
       {}},
      {"a byte that is not UTF-8 after one",
       {"--port", "/dev/\xF0\x9F\x92\x80\x80"},
       Action::kRun,
       {"/dev/\U0001F480\uFFFD"},
       {}},
      {"--send", {"--send", "Dobrý deň"}, Action::kSend, {}, {}, "Dobrý deň"},
      {"--send=TEXT", {"--send=Hi there"}, Action::kSend, {}, {}, "Hi there"},
      {"--send - reads standard input", {"--send", "-"}, Action::kSend, {}, {}, "-"},
      {"--send takes a text like an option", {"--send", "-5"}, Action::kSend, {}, {}, "-5"},
      {"--send keeps what is not UTF-8 for later", {"--send", "a\xFF"}, Action::kSend, {}, {}, "a\xFF"},
      {"--send with --port", {"--port", "/dev/ttyUSB0", "--send", "x"}, Action::kSend, {"/dev/ttyUSB0"}, {}, "x"},
      {"--send with one port given twice",
       {"--port", "COM2", "--send", "x", "--port", "COM2"},
       Action::kSend,
       {"COM2"},
       {},
       "x"},
      {"--send with --verbose", {"--send", "x", "--verbose"}, Action::kSend, {}, {}, "x", true},
      {"--verbose alone changes nothing", {"--verbose"}, Action::kRun, {}, {}, {}, true},
      {"--send with two ports",
       {"--port", "COM1", "--port", "COM2", "--send", "x"},
       Action::kUsageError,
       {},
       "--send takes one --port"},
      {"--send twice", {"--send", "a", "--send", "b"}, Action::kUsageError, {}, "--send given more than once"},
      {"--send with an empty text", {"--send", ""}, Action::kUsageError, {}, "--send needs a text"},
      {"--send without its text", {"--send"}, Action::kUsageError, {}, "'--send'"},
      {"--send with --list-ports", {"--list-ports", "--send", "x"}, Action::kUsageError, {}, "--list-ports"},
      {"an error wins over help with --send",
       {"--help", "--send", "x", "--list-ports"},
       Action::kUsageError,
       {},
       "--send and --list-ports"},
      {"help wins over --send", {"--send", "x", "--help"}, Action::kHelp, {}, {}, "x"},
      {"version wins over --send", {"--send", "x", "-v"}, Action::kVersion, {}, {}, "x"},
      // --send's text is the text, whatever it starts with.
      {"--send of a number", {"--send", "3"}, Action::kSend, {}, {}, "3"},
      {"--send of a comment's mark", {"--send", "#1"}, Action::kSend, {}, {}, "#1"},
      {"--send of an at sign", {"--send", "@2"}, Action::kSend, {}, {}, "@2"},
      {"--message", {"--message", "3"}, Action::kSendMessage, {}, {}, {}, false, 3},
      {"--message=N", {"--message=12"}, Action::kSendMessage, {}, {}, {}, false, 12},
      {"--message with a leading zero", {"--message", "01"}, Action::kSendMessage, {}, {}, {}, false, 1},
      {"--message with --port and --verbose",
       {"--port", "/dev/ttyUSB0", "--message", "2", "--verbose"},
       Action::kSendMessage,
       {"/dev/ttyUSB0"},
       {},
       {},
       true,
       2},
      {"--message that is no number", {"--message", "Otvorené"}, Action::kUsageError, {}, "not 'Otvorené'"},
      {"--message 0: they count from 1", {"--message", "0"}, Action::kUsageError, {}, "not '0'"},
      {"--message with a sign", {"--message", "-1"}, Action::kUsageError, {}, "not '-1'"},
      {"--message with a plus", {"--message", "+1"}, Action::kUsageError, {}, "not '+1'"},
      {"--message with a space", {"--message", " 1"}, Action::kUsageError, {}, "not ' 1'"},
      {"--message with a fraction", {"--message", "1.5"}, Action::kUsageError, {}, "not '1.5'"},
      {"--message past any count", {"--message", "12345678901"}, Action::kUsageError, {}, "not '12345678901'"},
      {"--message with an empty value", {"--message", ""}, Action::kUsageError, {}, "not ''"},
      {"--message without its value", {"--message"}, Action::kUsageError, {}, "'--message'"},
      {"--message twice",
       {"--message", "1", "--message", "2"},
       Action::kUsageError,
       {},
       "--message given more than once"},
      {"--message with --send", {"--message", "1", "--send", "x"}, Action::kUsageError, {}, "--send and --message"},
      {"--send with --message", {"--send", "x", "--message", "1"}, Action::kUsageError, {}, "--send and --message"},
      {"--message with two ports",
       {"--port", "COM1", "--port", "COM2", "--message", "1"},
       Action::kUsageError,
       {},
       "--message takes one --port"},
      {"--message with --list-ports", {"--message", "1", "--list-ports"}, Action::kUsageError, {}, "--list-ports"},
      {"--message with --list-messages",
       {"--message", "1", "--list-messages"},
       Action::kUsageError,
       {},
       "--message and --list-messages"},
      {"help wins over --message", {"--message", "1", "--help"}, Action::kHelp, {}, {}, {}, false, 1},
      {"version wins over --message", {"--message", "1", "-v"}, Action::kVersion, {}, {}, {}, false, 1},
      {"--list-messages", {"--list-messages"}, Action::kListMessages, {}, {}},
      {"--list-messages with --port", {"--port", "COM2", "--list-messages"}, Action::kListMessages, {"COM2"}, {}},
      {"--list-messages with --send",
       {"--list-messages", "--send", "x"},
       Action::kUsageError,
       {},
       "--send and --list-messages"},
      {"--list-messages with --list-ports",
       {"--list-messages", "--list-ports"},
       Action::kUsageError,
       {},
       "--list-ports and --list-messages"},
      {"help wins over --list-messages", {"--list-messages", "-h"}, Action::kHelp, {}, {}},
  };
  // The checks in the loop are EXPECT, not ASSERT, so one row that fails does not hide the rows
  // after it.
  for (const Case& c : table) {
    // Puts the row's description into each failure below, which would otherwise show only the line
    // of the check and not which arguments were parsed.
    SCOPED_TRACE(c.what);
    // The program's path has to come first: the parser does not treat the first element as an
    // argument. Without it the row's own first option would be passed over, and {"--bogus"} would
    // read as a run without options.
    const CommandLine line = cli::ParseCommandLine(Arguments{"/usr/bin/kalimbor"} + c.arguments);
    EXPECT_EQ(line.action, c.action);
    // Vector equality checks the order and the dropping of repeats together. com1 and COM1 stay
    // two ports, so names are compared by case.
    EXPECT_EQ(line.ports, c.ports);
    // Bytes are compared, so "a\xFF" must come back with its last byte as it was. A port name is
    // treated differently: there the same byte is expected as U+FFFD.
    EXPECT_EQ(line.send_text, c.send_text);
    EXPECT_EQ(line.verbose, c.verbose);
    // Checks the number as parsed, not as typed: "01" and "1" both give 1. Signs, spaces,
    // fractions and 12345678901 are refused with the typed text quoted in the error.
    EXPECT_EQ(line.message, c.message);
    if (c.action == Action::kUsageError) {
      EXPECT_TRUE(line.error.starts_with("kalimbor: ")) << line.error;
      EXPECT_NE(line.error.find(c.error_part), std::string::npos) << line.error;
      // The error has to stay one line whatever the user typed. The row with a newline inside the
      // port name is the one that puts this to the test: it is shown as 'COM1?COM2'.
      EXPECT_EQ(line.error.find('\n'), std::string::npos) << line.error;
    } else {
      // An error text left beside another action would mean that the parser found a problem and
      // went on all the same.
      EXPECT_TRUE(line.error.empty()) << line.error;
    }
  }
}

// The table checks which options may stand together, with the action and a part of the error. The
// two command lines after it check what is kept of the values, which the table does not look at.
TEST(ParseCommandLine, TheHoldersAndTheBrokersOptions) {
  // Narrower than Case: ports, topics and the other values are not compared here, so a row that
  // expects kRun or kServe shows only that the combination is accepted.
  struct Row {
    const char* what;
    Arguments arguments;
    Action action;
    std::string error_part;  // kUsageError: a part of the error line
  };
  // The smallest broker setting with a subscription, shared by the rows that add one more option
  // to it. Since it is valid by itself, an error in such a row comes from what was added.
  const Arguments broker = {"--mqtt", "mqtt://10.0.0.5", "--topic", "shops/all/display"};
  // Rows that add a second --topic with a misplaced wildcard show that later topics are checked as
  // well as the first. A broker needs a --topic or a --status-topic: the row with the status topic
  // alone is accepted, the one with neither is refused.
  const std::vector<Row> table = {
      {"--serve", {"--serve", "--port", "/dev/ttyUSB0"}, Action::kServe, {}},
      {"--serve with a group", {"--serve", "--socket-group", "dialout"}, Action::kServe, {}},
      {"--serve with two ports", {"--serve", "--port", "a", "--port", "b"}, Action::kUsageError, "one --port"},
      {"--serve with --send", {"--serve", "--send", "x"}, Action::kUsageError, "--serve and --send"},
      {"--socket-group alone", {"--socket-group", "dialout"}, Action::kUsageError, "goes with --serve"},
      {"--mqtt with the window", broker, Action::kRun, {}},
      {"--mqtt with --serve", Arguments{"--serve"} + broker, Action::kServe, {}},
      {"--mqtt with a status topic alone",
       {"--mqtt", "mqtt://h", "--status-topic", "shops/ba-1/till-2/status"},
       Action::kRun,
       {}},
      {"--mqtt with --send", broker + Arguments{"--send", "x"}, Action::kUsageError, "with --serve or the window"},
      {"--mqtt with --list-ports", broker + Arguments{"--list-ports"}, Action::kUsageError, "--serve or the window"},
      {"--mqtt with --message", broker + Arguments{"--message", "2"}, Action::kUsageError, "--serve or the window"},
      {"--mqtt with --list-messages", broker + Arguments{"--list-messages"}, Action::kUsageError,
       "--serve or the window"},
      {"--mqtt without a topic", {"--mqtt", "mqtt://h"}, Action::kUsageError, "needs a --topic"},
      {"--mqtt twice", broker + Arguments{"--mqtt", "mqtt://other"}, Action::kUsageError, "more than once"},
      {"a broker that is no URL", {"--mqtt", "h:1883", "--topic", "t"}, Action::kUsageError, "--mqtt: a broker"},
      {"a password in the URL",
       {"--mqtt", "mqtt://till:secret@h", "--topic", "t"},
       Action::kUsageError,
       "--mqtt-password-file"},
      {"--topic without --mqtt", {"--topic", "t"}, Action::kUsageError, "--topic goes with --mqtt"},
      {"--mqtt-cafile without --mqtt", {"--mqtt-cafile", "/ca.pem"}, Action::kUsageError, "goes with --mqtt"},
      {"a wildcard inside a level", broker + Arguments{"--topic", "shops/b+/x"}, Action::kUsageError, "no MQTT topic"},
      {"a wildcard in the status topic", broker + Arguments{"--status-topic", "shops/+/status"}, Action::kUsageError,
       "no wildcards"},
      {"the status topic twice", broker + Arguments{"--status-topic", "a", "--status-topic", "b"}, Action::kUsageError,
       "--status-topic given more than once"},
      {"a CA without TLS", broker + Arguments{"--mqtt-cafile", "/ca.pem"}, Action::kUsageError, "goes with mqtts://"},
      {"a certificate without its key",
       {"--mqtt", "mqtts://h", "--topic", "t", "--mqtt-cert", "/c.pem"},
       Action::kUsageError,
       "go together"},
      {"a password file without a user", broker + Arguments{"--mqtt-password-file", "/etc/kalimbor/password"},
       Action::kUsageError, "needs a user"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const CommandLine line = cli::ParseCommandLine(Arguments{"/usr/bin/kalimbor"} + row.arguments);
    EXPECT_EQ(line.action, row.action);
    if (row.action == Action::kUsageError) {
      // Only a part is looked for, so the rest of the wording may change without touching the
      // table. The exact lines are checked in the test of the option rules.
      EXPECT_NE(line.error.find(row.error_part), std::string::npos) << line.error;
    } else {
      EXPECT_TRUE(line.error.empty()) << line.error;
    }
  }

  // What a till's service is started with, kept as given; a file name
  // need not be UTF-8, and a topic given twice is subscribed once.
  const CommandLine till = cli::ParseCommandLine({"/usr/bin/kalimbor",
                                                  "--serve",
                                                  "--mqtt",
                                                  "mqtts://till-2@[fd00::7]:8884",
                                                  "--topic",
                                                  "shops/all/display",
                                                  "--topic",
                                                  "shops/ba-1/#",
                                                  "--topic",
                                                  "shops/all/display",
                                                  "--status-topic",
                                                  "shops/ba-1/till-2/status",
                                                  "--mqtt-password-file",
                                                  "/etc/kalimbor/pass\xFF",
                                                  "--mqtt-cafile",
                                                  "/etc/kalimbor/ca.pem",
                                                  "--mqtt-cert",
                                                  "/etc/kalimbor/till.pem",
                                                  "--mqtt-key",
                                                  "/etc/kalimbor/till.key"});
  // Has to stop the test here: after a usage error the broker's settings below would not be worth
  // comparing. The parser's own error is printed, as it tells which option was refused.
  ASSERT_EQ(till.action, Action::kServe) << till.error;
  // The settings are there only when --mqtt was given, and every line below dereferences them, so
  // an EXPECT would go on into an empty value.
  ASSERT_TRUE(till.mqtt);
  EXPECT_EQ(till.mqtt->broker, (mqtt::Broker{.tls = true, .host = "fd00::7", .port = 8884, .user = "till-2"}));
  // Three --topic options went in and two topics come out, in the order first seen. The trailing #
  // is a wildcard that is allowed here, unlike in the status topic.
  EXPECT_EQ(till.mqtt->topics, (std::vector<std::string>{"shops/all/display", "shops/ba-1/#"}));
  EXPECT_EQ(till.mqtt->status_topic, "shops/ba-1/till-2/status");
  // The byte 0xFF must come back as it is. Replaced by U+FFFD, as in a port name, the path would
  // name another file.
  EXPECT_EQ(till.mqtt->password_file, "/etc/kalimbor/pass\xFF");
  EXPECT_EQ(till.mqtt->cafile, "/etc/kalimbor/ca.pem");
  EXPECT_EQ(till.mqtt->cert, "/etc/kalimbor/till.pem");
  EXPECT_EQ(till.mqtt->key, "/etc/kalimbor/till.key");
  // No option on this command line sets the interval, so 30 seconds is the default that comes with
  // the broker's settings.
  EXPECT_EQ(till.mqtt->keepalive, std::chrono::seconds(30));
  EXPECT_FALSE(cli::ParseCommandLine({"/usr/bin/kalimbor", "--serve"}).mqtt) << "nothing of it without --mqtt";

  // Characters past the BMP are characters, whatever their low surrogate:
  // U+1F480 is U+D83D U+DC80, and U+DC80 alone stands for the byte 0x80.
  const std::string skull = "\xF0\x9F\x92\x80";
  // The password file's name ends in the four bytes of the character and then a single 0x80. A
  // parser that keeps such a byte as U+DC80 has to tell it from the second half of the pair before
  // it, and the two stand side by side here.
  const CommandLine astral = cli::ParseCommandLine({"/usr/bin/kalimbor", "--serve", "--socket-group", "till" + skull,
                                                    "--mqtt", "mqtt://till@h", "--topic", "shop/" + skull,
                                                    "--mqtt-password-file", "/tmp/" + skull + "\x80"});
  ASSERT_EQ(astral.action, Action::kServe) << astral.error;
  ASSERT_TRUE(astral.mqtt);
  EXPECT_EQ(astral.socket_group, "till" + skull);
  EXPECT_EQ(astral.mqtt->topics, std::vector<std::string>{"shop/" + skull});
  // All five bytes after /tmp/ come back: F0 9F 92 80 from the character and the stray 80. Losing
  // or doubling either 80 would show here.
  EXPECT_EQ(astral.mqtt->password_file, "/tmp/" + skull + "\x80");
}

// The names the port box shows, given to --port, on a machine where these
// are there: an adapter by its node and its by-id name, a by-path name
// that holds colons, and an adapter of the modem class.
TEST(ParseCommandLine, APortAsTheWindowShowsIt) {
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
  const std::string by_path = "/dev/serial/by-path/acpi-PNP0501:00";
  // Every path that exists for this test. The folders are listed beside the ports, so a look at a
  // folder is answered as well as a look at a port.
  const std::set<std::string> machine = {"/dev/ttyUSB0", by_id,         by_path,
                                         "/dev/ttyACM0", "/dev/serial", "/dev/serial/by-id"};
  // Given to the parser in place of its own look at the file system, so the result does not depend
  // on which adapters are plugged in where the test runs. It holds the set by reference, so the
  // set must outlive it.
  const cli::PathLook there = [&machine](const std::string& path) { return machine.contains(path); };
  // Exactly one of port and error_part is filled in, and an empty port is what makes the loop
  // expect a usage error.
  struct Row {
    std::string given;
    std::string port;        // empty: a usage error
    std::string error_part;  // of the usage error
  };
  // A short name is completed with its folder: ttyUSB0 gets /dev/, a usb- name gets
  // /dev/serial/by-id/. COM1, full paths, URLs and My Port stay as given. acpi-PNP0501:00 has a
  // colon and digits like till-display:4001, yet the first is found as a by-path name and the
  // second is refused with the two URLs to choose from.
  const std::vector<Row> table = {
      {"ttyUSB0", "/dev/ttyUSB0", {}},
      {"ttyACM0", "/dev/ttyACM0", {}},
      {"usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", by_id, {}},
      {"acpi-PNP0501:00", by_path, {}},
      // Not there now: the port it would be once the adapter is in.
      {"ttyUSB3", "/dev/ttyUSB3", {}},
      {"usb-Prolific_PL2303-if00-port0", "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0", {}},
      {"COM1", "COM1", {}},
      {"COM2", "COM2", {}},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", {}},
      {"rfc2217://till-display:4001", "rfc2217://till-display:4001", {}},
      {"My Port", "My Port", {}},
      {"127.0.0.1:4001", {}, "write rfc2217://127.0.0.1:4001 (telnet, RFC 2217) or socket://127.0.0.1:4001 (raw TCP)"},
      {"till-display:4001", {}, "--port till-display:4001 names no port"},
      {"[fe80::2]:4001", {}, "socket://[fe80::2]:4001"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.given);
    // --send is there so that an accepted name gives kSend, an action of its own. The look is
    // passed as the second argument; without it the parser would use its default.
    const CommandLine line = cli::ParseCommandLine({"kalimbor", "--send", "x", "--port", row.given}, there);
    if (row.port.empty()) {
      EXPECT_EQ(line.action, Action::kUsageError);
      EXPECT_NE(line.error.find(row.error_part), std::string::npos) << line.error;
    } else {
      EXPECT_EQ(line.action, Action::kSend) << line.error;
      EXPECT_EQ(line.ports, std::vector<std::string>{row.port});
    }
  }
  // The short name and the full one are one port.
  const CommandLine both =
      cli::ParseCommandLine({"kalimbor", "--port", "ttyUSB0", "--send", "x", "--port", "/dev/ttyUSB0"}, there);
  // --send refuses two different ports, so this passes only if ttyUSB0 is completed to
  // /dev/ttyUSB0 before repeats are dropped. Compared as typed, the names would count as two and
  // give a usage error.
  EXPECT_EQ(both.action, Action::kSend) << both.error;
  EXPECT_EQ(both.ports, std::vector<std::string>{"/dev/ttyUSB0"});
}

// What the command line has always let users write, as the parser read it:
// a value after "=" or as the next argument whatever it starts with, "--"
// ending the options, short options run together, the first unknown option
// reported before any other problem, and what a shown name holds that is
// not UTF-8 as "?". Errors are the bytes written to standard error.
TEST(ParseCommandLine, TheRulesOfItsOptions) {
  // The fields after the action have defaults, so a row lists only as much as it needs: {"'--'
  // alone", {"--"}, Action::kRun} expects no ports and no error.
  struct Row {
    const char* what;
    std::vector<std::string> arguments;  // after the program's path, as bytes
    Action action;
    std::vector<std::string> ports = {};
    std::string send_text = {};
    // Compared whole, with the program's name in front and without a newline at the end; the
    // newline is added when the line is printed.
    std::string error = {};  // kUsageError: the whole line
  };
  // The rows fix which problem is reported: an unknown option first, then a missing or unexpected
  // value, then a stray argument. Of two value errors the last one is shown. Some literals are cut
  // in two on purpose: "a\xFF" "b" because a hex escape would take the b as a further digit, and
  // "?" "?'" because two question marks and a quote are a trigraph in older C++.
  const std::vector<Row> table = {
      {"a value with '='", {"--port=a=b"}, Action::kRun, {"a=b"}},
      {"a value that starts with a dash", {"--port", "--send"}, Action::kRun, {"--send"}},
      {"a value that is one dash", {"--port", "-"}, Action::kRun, {"-"}},
      {"a value that is two dashes", {"--send", "--"}, Action::kSend, {}, "--"},
      {"a value after '=' that looks like an option", {"--send=--port"}, Action::kSend, {}, "--port"},
      {"a value with '=' in it", {"--send", "a=b"}, Action::kSend, {}, "a=b"},
      {"both forms, in the order given", {"--port=b", "--port", "a"}, Action::kRun, {"b", "a"}},
      {"'--' alone", {"--"}, Action::kRun},
      {"options before '--'", {"--port", "a", "--"}, Action::kRun, {"a"}},
      {"an argument after '--'", {"--", "x"}, Action::kUsageError, {}, {}, "kalimbor: unexpected argument 'x'"},
      {"'--' after '--'", {"--", "--"}, Action::kUsageError, {}, {}, "kalimbor: unexpected argument '--'"},
      {"one dash", {"-"}, Action::kUsageError, {}, {}, "kalimbor: unexpected argument '-'"},
      {"an empty argument", {""}, Action::kUsageError, {}, {}, "kalimbor: unexpected argument ''"},
      {"the first of two arguments", {"a", "b"}, Action::kUsageError, {}, {}, "kalimbor: unexpected argument 'a'"},
      {"a short name with two dashes", {"--h"}, Action::kHelp},
      {"the other short name with two dashes", {"--v"}, Action::kVersion},
      {"short options together", {"-hv"}, Action::kHelp},
      {"short options together, the other way", {"-vh"}, Action::kHelp},
      {"a short option twice", {"-h", "-h"}, Action::kHelp},
      {"a long option twice", {"--list-ports", "--list-ports"}, Action::kListPorts},
      {"--verbose twice", {"--serve", "--verbose", "--verbose"}, Action::kServe},
      {"no abbreviation", {"--he"}, Action::kUsageError, {}, {}, "kalimbor: unknown option '--he'"},
      {"a short option with a value", {"-h=1"}, Action::kUsageError, {}, {}, "kalimbor: unexpected value after '-h'"},
      {"short options together with a value",
       {"-hv=x"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unexpected value after '-hv'"},
      {"--help with a value", {"--help=1"}, Action::kUsageError, {}, {}, "kalimbor: unexpected value after '--help'"},
      {"an unknown one among short options", {"-hx"}, Action::kUsageError, {}, {}, "kalimbor: unknown option '-x'"},
      {"an unknown short option with a value", {"-x=1"}, Action::kUsageError, {}, {}, "kalimbor: unknown option '-x'"},
      {"no name after two dashes", {"--=x"}, Action::kUsageError, {}, {}, "kalimbor: unknown option '--'"},
      {"three dashes", {"---x"}, Action::kUsageError, {}, {}, "kalimbor: unknown option '---x'"},
      {"an unknown option with a value",
       {"--bogus=1"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--bogus'"},
      {"the first unknown option", {"-x", "--bogus"}, Action::kUsageError, {}, {}, "kalimbor: unknown option '-x'"},
      {"the first unknown option, long",
       {"--bogus", "-x"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--bogus'"},
      {"a short name also typed long", {"-p", "--p"}, Action::kUsageError, {}, {}, "kalimbor: unknown option '--p'"},
      {"an unknown option before a missing value",
       {"--bogus", "--port"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--bogus'"},
      {"an unknown option after a missing value's option",
       {"--list-ports=1", "--bogus"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--bogus'"},
      {"an unknown option before an argument",
       {"COM1", "--bogus"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--bogus'"},
      {"a missing value before an argument",
       {"COM1", "--port"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: missing value after '--port'"},
      {"the last of two value errors",
       {"--list-ports=1", "--verbose=2"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unexpected value after '--verbose'"},
      {"a missing value after a value error",
       {"--list-ports=1", "--port"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: missing value after '--port'"},
      {"each option's missing value",
       {"--mqtt-key"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: missing value after '--mqtt-key'"},
      {"--socket-group's missing value",
       {"--serve", "--socket-group"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: missing value after '--socket-group'"},
      {"both forms for the broker", {"--mqtt=mqtt://h", "--topic=t"}, Action::kRun},
      {"an empty topic",
       {"--mqtt", "mqtt://h", "--topic="},
       Action::kUsageError,
       {},
       {},
       "kalimbor: '' is no MQTT topic to subscribe to"},
      // What a name shows: a control character as "?", each byte that is not
      // UTF-8 as "?", a character past the BMP whole, and in a run of short
      // options only its first half, as "?".
      {"a control character in an unknown option",
       {"--a\x01z"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--a?z'"},
      {"a C1 control in an unknown option",
       {"--a\xC2\x85z"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--a?z'"},
      {"a letter as a short option",
       {"-\xC3\xA9"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '-\xC3\xA9'"},
      {"a character past the BMP as a short option",
       {"-\xF0\x9F\x92\x80"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '-?'"},
      {"a byte that is not UTF-8 as a short option",
       {"-\xFF"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '-?'"},
      {"a byte that is not UTF-8 as a short option, typed long too",
       {"-\xFF", "--\xFF"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--?'"},
      {"a byte that is not UTF-8 in a long option",
       {"--a\xFF\xFEz"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unknown option '--a?"
       "?z'"},
      {"a byte that is not UTF-8 in an argument",
       {"a\xFF"
        "b"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unexpected argument 'a?b'"},
      {"a character past the BMP in an argument",
       {"a\xF0\x9F\x92\x80"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unexpected argument 'a\xF0\x9F\x92\x80'"},
      {"a sequence cut short in an argument",
       {"a\xE2\x82"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: unexpected argument 'a?"
       "?'"},
      {"a byte that is not UTF-8 in a message's number",
       {"--message", "1\xFF"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: --message needs the number of a saved message, not '1?'"},
      {"a byte that is not UTF-8 in a topic",
       {"--mqtt", "mqtt://h", "--topic", "a/+b\xFF"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: 'a/+b?' is no MQTT topic to subscribe to"},
      {"a byte that is not UTF-8 in a status topic",
       {"--mqtt", "mqtt://h", "--status-topic", "a/#\xFF"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: 'a/#?' is no MQTT topic to publish to (no wildcards)"},
      {"a port name's byte that is not UTF-8 beside a control",
       {"--port", "a\tb\xFF"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: the port name 'a?b\xEF\xBF\xBD' has a control character"},
      {"a group's name that is not UTF-8",
       {"--serve", "--socket-group", "\xFF"},
       Action::kUsageError,
       {},
       {},
       "kalimbor: --socket-group needs a group's name"},
  };
  // Says that no path exists, so names such as a and b cannot turn into something found on the
  // machine that runs the test and are expected as typed.
  const cli::PathLook nowhere = [](const std::string&) { return false; };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const CommandLine line = cli::ParseCommandLine(Arguments{"/usr/bin/kalimbor"} + row.arguments, nowhere);
    // The parser's error is printed on a mismatch, as a row that expected kRun and got kUsageError
    // is explained by it.
    EXPECT_EQ(line.action, row.action) << line.error;
    EXPECT_EQ(line.ports, row.ports);
    // Only rows that send are compared here. For the other actions a row's empty send_text says
    // nothing about what the parser kept.
    if (row.action == Action::kSend) {
      EXPECT_EQ(line.send_text, row.send_text);
    }
    // Checked for every row: a usage error must match to the byte, and any other action must leave
    // the line empty, which is the field's default.
    EXPECT_EQ(line.error, row.error);
  }
}

// Not even the program's path is in the list here, so the parser must not count on a first element
// being there.
TEST(ParseCommandLine, AnEmptyListIsARunWithoutOptions) {
  const CommandLine line = cli::ParseCommandLine({});
  EXPECT_EQ(line.action, Action::kRun);
  EXPECT_TRUE(line.ports.empty());
}

// Looks for each option together with the name of its value, as in "--port NAME", so dropping
// either from the text fails. Where in the text it stands is not checked. A new option has to be
// added to this list by hand.
TEST(UsageText, NamesEveryOptionInTheUsualFormWithinEightyColumns) {
  const std::string usage = cli::UsageText();
  EXPECT_TRUE(usage.starts_with("Usage: kalimbor [options]\n"));
  // The printing action writes this text as it is, for help and after an error, so the last
  // newline has to be part of it.
  EXPECT_TRUE(usage.ends_with('\n'));
  for (const char* option :
       {"--port NAME", "--send TEXT", "--message N", "--verbose", "--list-ports", "--list-messages", "--serve",
        "--socket-group GROUP", "--mqtt URL", "--topic TOPIC", "--status-topic TOPIC", "--mqtt-password-file FILE",
        "--mqtt-cafile FILE", "--mqtt-cert FILE", "--mqtt-key FILE", "-h, --help", "-v, --version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  std::istringstream lines(usage);
  // The length is counted in bytes and without the newline, which getline removes: 79 passes and
  // 80 fails. A letter outside ASCII would count as more than one column.
  for (std::string text_line; std::getline(lines, text_line);) EXPECT_LT(text_line.size(), 80U) << text_line;
}

TEST(VersionText, IsTheProgramAndItsVersion) {
  // The whole string has to match, so a newline at the end would fail, and the version needs at
  // least two numbers: "kalimbor 1.0" fits, "kalimbor 1" does not.
  EXPECT_TRUE(std::regex_match(cli::VersionText(), std::regex("kalimbor [0-9]+(\\.[0-9]+)+"))) << cli::VersionText();
}

// A stream that the test reads back what was written to.
class Capture {
 public:
  // A temporary file that is removed when it is closed, which the pointer does when the object
  // goes. tmpfile gives null on failure; the constructor does not report it, so the test checks
  // Stream() before using it.
  Capture() : file_(std::tmpfile(), &std::fclose) {}
  // Lends the stream out; the object still owns it, and closing it elsewhere would close it twice.
  [[nodiscard]] std::FILE* Stream() const { return file_.get(); }
  // Reads from the start whatever was written so far. The rewind is also what C requires between
  // writing to a stream and reading from it. A null stream is not handled here.
  [[nodiscard]] std::string Text() const {
    std::rewind(file_.get());
    std::string bytes;
    // The result of fgetc stays an int until it has been compared with EOF; as a char, a byte 0xFF
    // could be taken for the end of the file.
    for (int c = std::fgetc(file_.get()); c != EOF; c = std::fgetc(file_.get())) bytes.push_back(static_cast<char>(c));
    return bytes;
  }

 private:
  // The deleter is a plain function pointer, so its type stands here and the function itself is
  // given in the constructor. It is not called for a null file.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
};

TEST(RunPrintingActions, WritesTheRightStreamAndGivesTheExitCode) {
  // Made by the parser, so the text expected on the error stream is the very line a user would get
  // for --bogus.
  const CommandLine usage_error = cli::ParseCommandLine({"kalimbor", "--bogus"});
  struct PrintCase {
    CommandLine line;
    // Empty means that the action prints nothing here and the caller has to go on and carry it
    // out; a number is the exit code to end with.
    std::optional<int> code;
    std::string out;
    std::string err;
  };
  // Help and version go to standard output with code 0. A usage error goes to the error stream
  // with code 2, its line first and the usage after it, and leaves standard output empty. The
  // version gets a newline added, as its text has none, while the usage text already ends in one.
  // The remaining actions must write nothing at all.
  const std::vector<PrintCase> table = {
      {{.action = Action::kHelp}, 0, cli::UsageText(), {}},
      {{.action = Action::kVersion}, 0, cli::VersionText() + '\n', {}},
      {usage_error, 2, {}, usage_error.error + '\n' + cli::UsageText()},
      {{.action = Action::kRun, .ports = {"COM1"}}, std::nullopt, {}, {}},
      {{.action = Action::kListPorts}, std::nullopt, {}, {}},
      {{.action = Action::kSend, .send_text = "x"}, std::nullopt, {}, {}},
      {{.action = Action::kSendMessage, .message = 1}, std::nullopt, {}, {}},
      {{.action = Action::kListMessages}, std::nullopt, {}, {}},
  };
  for (const PrintCase& c : table) {
    SCOPED_TRACE(static_cast<int>(c.line.action));
    // A new pair of streams for each row, so nothing written for an earlier row can be read back
    // in a later one.
    const Capture out;
    const Capture err;
    // ASSERT, because the calls below would use a null stream. It ends the whole test, later rows
    // included.
    ASSERT_NE(out.Stream(), nullptr);
    ASSERT_NE(err.Stream(), nullptr);
    // Has to run before the two streams are read. The optional is compared as a whole, so "no
    // code" and code 0 are different results.
    EXPECT_EQ(cli::RunPrintingActions(c.line, out.Stream(), err.Stream()), c.code);
    EXPECT_EQ(out.Text(), c.out);
    EXPECT_EQ(err.Text(), c.err);
  }
}

}  // namespace
}  // namespace kalimbor::testing
