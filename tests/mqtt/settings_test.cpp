// The broker's address, the topics and the password file as the command
// line gives them, and the status as the broker's readers get it.
#include "mqtt/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mqtt/status.h"
#include "support/file_traps.h"
#include "support/pty.h"

namespace kalimbor::mqtt {
namespace {

TEST(ParseBroker, EachFormOfAddress) {
  struct Case {
    std::string url;
    std::optional<Broker> broker;
    std::string problem;  // a part of it
  };
  const std::vector<Case> table = {
      {"mqtt://broker.example", Broker{.host = "broker.example"}, {}},
      {"mqtt://10.0.0.5:1884", Broker{.host = "10.0.0.5", .port = 1884}, {}},
      {"mqtts://broker.example", Broker{.tls = true, .host = "broker.example", .port = 8883}, {}},
      {"mqtts://till-2@broker.example:8884",
       Broker{.tls = true, .host = "broker.example", .port = 8884, .user = "till-2"},
       {}},
      {"mqtt://[::1]", Broker{.host = "::1"}, {}},
      {"mqtt://[fe80::1]:1999", Broker{.host = "fe80::1", .port = 1999}, {}},
      {"mqtt://user.name@[::1]", Broker{.host = "::1", .user = "user.name"}, {}},
      {"http://broker.example", std::nullopt, "mqtt://HOST"},
      {"broker.example", std::nullopt, "mqtt://HOST"},
      {"mqtt://", std::nullopt, "host is missing"},
      {"mqtt://:1883", std::nullopt, "host is missing"},
      {"mqtt://broker.example:", std::nullopt, "port is missing"},
      {"mqtt://broker.example:0", std::nullopt, "1 to 65535"},
      {"mqtt://broker.example:65536", std::nullopt, "1 to 65535"},
      {"mqtt://broker.example:18x3", std::nullopt, "1 to 65535"},
      {"mqtt://broker.example/path", std::nullopt, "character"},
      {"mqtt://[::1", std::nullopt, "closing bracket"},
      {"mqtt://[host]", std::nullopt, "no IPv6 address"},
      {"mqtt://[::1]x", std::nullopt, "port is missing"},
      {"mqtt://@broker.example", std::nullopt, "user name"},
      // Where ps shows it to everyone on the machine.
      {"mqtt://till-2:secret@broker.example", std::nullopt, "--mqtt-password-file"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.url);
    std::string problem;
    const std::optional<Broker> broker = ParseBroker(c.url, problem);
    EXPECT_EQ(broker, c.broker);
    if (!c.broker) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(Topics, WildcardsOnlyWholeLevelsAndOnlyToSubscribe) {
  struct Case {
    std::string topic;
    bool filter;
    bool topic_to_publish;
  };
  const std::vector<Case> table = {
      {"shops/all/display", true, true},
      {"shops/ba-1/till-2/display", true, true},
      {"shops/+/display", true, false},
      {"shops/#", true, false},
      {"#", true, false},
      {"+/+/+", true, false},
      {"shops/ba+/display", false, false},
      {"shops/#/display", false, false},
      {"shops/a#", false, false},
      {"", false, false},
      {std::string("shops/\0x", 8), false, false},
      {"shops/\xFF", false, false},
      {"obchody/Žilina/displej", true, true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.topic);
    EXPECT_EQ(ValidFilter(c.topic), c.filter);
    EXPECT_EQ(ValidTopic(c.topic), c.topic_to_publish);
  }
}

TEST(ReadPassword, TheFirstLineOfAPlainFile) {
  const std::string dir = std::filesystem::temp_directory_path() / ("kalimbor-password-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = [&](const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  struct Case {
    std::string path;
    std::optional<std::string> password;
    std::string problem;
  };
  const std::vector<Case> table = {
      {file("one", "correct horse\n"), "correct horse", {}},
      {file("crlf", "correct horse\r\nsecond line\n"), "correct horse", {}},
      {file("unended", "battery staple"), "battery staple", {}},
      {file("empty", ""), std::nullopt, "empty"},
      {file("blank", "\nlater\n"), std::nullopt, "empty"},
      {file("huge", std::string(std::size_t{100} * 1024, 'x')), std::nullopt, "too long"},
      {dir + "/missing", std::nullopt, "No such file"},
      {dir, std::nullopt, "no plain file"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.path);
    std::string problem;
    EXPECT_EQ(ReadPassword(c.path, problem), c.password);
    if (!c.password) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
  std::filesystem::remove_all(dir);
}

// A terminal given as the password file is never opened: its open would
// raise the line's DTR (the kernel counts no open of it); and a read cut
// short by a signal goes on.
TEST(ReadPassword, NeitherATerminalOpenedNorASignalTakenForAFailure) {
  testing::Pty pty;
  testing::OpenWatch opens(pty.slave_path());
  std::string problem;
  EXPECT_EQ(ReadPassword(pty.slave_path(), problem), std::nullopt);
  EXPECT_NE(problem.find("no plain file"), std::string::npos) << problem;
  EXPECT_EQ(opens.Opens(), 0) << "the terminal was opened";

  const std::string file =
      std::filesystem::temp_directory_path() / ("kalimbor-password-eintr-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << "correct horse\n";
  const int before = testing::InterruptedReads();
  testing::InterruptReadsOf(file, 2);
  problem.clear();
  EXPECT_EQ(ReadPassword(file, problem), "correct horse") << problem;
  EXPECT_EQ(testing::InterruptedReads() - before, 2);
  std::filesystem::remove(file);
}

TEST(StatusJson, EveryFieldAndEveryStringAsJsonWantsIt) {
  Status status{.port = "/dev/ttyUSB0", .open = true, .dsr = false};
  EXPECT_EQ(StatusJson(status), R"({"online": true, "port": "/dev/ttyUSB0", "open": true, "dsr": false, "text": null, )"
                                R"("sent_at": null, "error": null})");
  status.online = false;
  status.text = "Zatvoren\u00e9 \"dnes\" \\ 50%";
  status.sent_at = "2026-12-19T14:05:00Z";
  status.error = std::string("line\none\ttab\x01", 13);
  status.port = "/dev/x\xFFy";  // a name from a command line need not be UTF-8
  EXPECT_EQ(StatusJson(status),
            "{\"online\": false, \"port\": \"/dev/x\uFFFDy\", \"open\": true, \"dsr\": false, "
            "\"text\": \"Zatvoren\u00e9 \\\"dnes\\\" \\\\ 50%\", \"sent_at\": \"2026-12-19T14:05:00Z\", "
            "\"error\": \"line\\u000aone\\u0009tab\\u0001\"}");
}

TEST(IsoUtc, ToTheSecondInUtc) {
  EXPECT_EQ(IsoUtc(std::chrono::system_clock::time_point(std::chrono::seconds(1797689100))), "2026-12-19T14:05:00Z");
  EXPECT_EQ(IsoUtc(std::chrono::system_clock::time_point(std::chrono::milliseconds(999))), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace kalimbor::mqtt
