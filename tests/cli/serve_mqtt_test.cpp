// The real program's --serve taking texts from Debian's mosquitto, started
// by the test: the retained text at start, the three topic levels, the
// latest winning, the status and the last will, the broker's restart, bad
// payloads, and brokers that must not be trusted; and fleets of services
// whose broker goes away.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_traps.h"
#include "support/mosquitto_broker.h"
#include "support/serve_fixture.h"

namespace kalimbor::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAll = "shops/all/display";
constexpr const char* kShop = "shops/ba-1/display";
constexpr const char* kTill = "shops/ba-1/till-2/display";
constexpr const char* kStatus = "shops/ba-1/till-2/status";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The CPU time `pid` has taken, all its threads, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  // After the name: state is field 3; utime and stime are 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stoll(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// --serve --mqtt services, each on a pty of its own, taking texts from
// fleet/all/display and saying their status on fleet/<n>/status.
class Fleet {
 public:
  Fleet(const std::string& runtime, const std::vector<std::string>& mqtt, int count) {
    for (int i = 0; i < count; ++i) {
      auto member = std::make_unique<Member>();
      member->status = "fleet/" + std::to_string(i) + "/status";
      std::vector<std::string> arguments = {"--serve", "--port", member->pty.slave_path()};
      arguments.insert(arguments.end(), mqtt.begin(), mqtt.end());
      arguments.insert(arguments.end(), {"--topic", "fleet/all/display", "--status-topic", member->status});
      member->serve.emplace(KALIMBOR_PROGRAM, arguments, std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime});
      members.push_back(std::move(member));
    }
  }
  struct Member {
    Pty pty;
    std::string status;
    std::optional<Program> serve;
  };
  // The members whose last status on `peer` does not have `part` within
  // `limit`, all waited for at once.
  std::vector<std::size_t> Without(MqttPeer& peer, const std::string& part, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto left =
          std::max(std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()),
                   std::chrono::milliseconds(1));
      if (!peer.Await(
              members[i]->status, [&](const std::string& json) { return Has(json, part); }, left)) {
        missing.push_back(i);
      }
    }
    return missing;
  }
  std::vector<std::unique_ptr<Member>> members;
};

// The most of `times` that fall within any `window`.
std::size_t MostWithin(std::vector<std::chrono::steady_clock::time_point> times, std::chrono::milliseconds window) {
  std::sort(times.begin(), times.end());
  std::size_t most = 0;
  for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
    while (times[last] - times[first] > window) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

class ServeMqttTest : public ServeFixture {
 protected:
  void SetUp() override {
    ServeFixture::SetUp();
    broker.emplace();
    peer.emplace(broker->Plain());
    ASSERT_TRUE(peer->Subscribe(kStatus));
  }
  void TearDown() override {
    service.reset();
    peer.reset();
    broker.reset();
    ServeFixture::TearDown();
  }

  [[nodiscard]] std::vector<std::string> Till(std::uint16_t port, const std::string& scheme = "mqtt://") const {
    return {"--mqtt",         scheme + "127.0.0.1:" + std::to_string(port),
            "--topic",        kAll,
            "--topic",        kShop,
            "--topic",        kTill,
            "--status-topic", kStatus};
  }

  // The status, once it has `part`.
  std::string StatusWith(const std::string& part) {
    const std::optional<std::string> status =
        peer->Await(kStatus, [&](const std::string& json) { return Has(json, part); });
    const std::vector<std::string> all = peer->All(kStatus);
    EXPECT_TRUE(status) << "no status with " << part << "; the last: " << (all.empty() ? "none" : all.back()) << "\n"
                        << service->Errors();
    return status.value_or("");
  }

  std::optional<MosquittoBroker> broker;
  std::optional<MqttPeer> peer;
};

TEST_F(ServeMqttTest, TheRetainedTextAtStartThenEachLevelAndTheLatestWins) {
  ASSERT_TRUE(peer->Publish(kAll, "Vitajte", true));
  Serve(Till(broker->Plain()));
  std::vector<Arrival> frames = Frames(1);
  ASSERT_EQ(frames.size(), 1U) << service->Errors();
  EXPECT_EQ(frames[0].frame, Frame("Vitajte")) << "the retained text is shown at start";

  // One after the other: a text that comes while another is out waits,
  // and only the latest of those that wait goes next.
  ASSERT_TRUE(peer->Publish(kShop, "Akcia dnes"));
  frames = Frames(1);
  ASSERT_EQ(frames.size(), 1U) << service->Errors();
  EXPECT_EQ(frames[0].frame, Frame("Akcia dnes"));
  ASSERT_TRUE(peer->Publish(kTill, "Pokladňa 2"));
  frames = Frames(1);
  ASSERT_EQ(frames.size(), 1U) << service->Errors();
  EXPECT_EQ(frames[0].frame, Frame("Poklad\xF2"
                                   "a 2"))
      << "in windows-1250";

  // A burst: each frame takes its pauses, so most are passed over, but the
  // last is what the display ends with, and nothing comes twice.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(peer->Publish(kTill, "Burst " + std::to_string(i)));
  frames = Frames(10, 3s);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().frame, Frame("Burst 9"));
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1].frame, frames[i].frame) << "in order, once";

  // The client's libraries are mapped now, the window's still not, nor any
  // Qt or ICU.
  std::ifstream file("/proc/" + std::to_string(service->Pid()) + "/maps");
  const std::string maps((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(maps.find("/libmosquitto"), std::string::npos);
  EXPECT_NE(maps.find("/kalimbor-mqtt.so"), std::string::npos);
  EXPECT_EQ(WindowLibrariesMapped(service->Pid()), std::vector<std::string>{});
  EXPECT_EQ(QtOrIcuMapped(service->Pid()), std::vector<std::string>{});

  const std::string status = StatusWith(R"("text": "Burst 9")");
  EXPECT_TRUE(Has(status, R"("online": true)")) << status;
  EXPECT_TRUE(Has(status, R"("port": ")" + pty.slave_path() + "\"")) << status;
  EXPECT_TRUE(Has(status, R"("open": true)")) << status;
  EXPECT_TRUE(Has(status, R"("error": null)")) << status;
  EXPECT_TRUE(std::regex_search(status, std::regex(R"("sent_at": "20\d\d-\d\d-\d\dT\d\d:\d\d:\d\dZ")"))) << status;
}

TEST_F(ServeMqttTest, BadPayloadsAreNotSentAndTheStatusSaysWhy) {
  Serve(Till(broker->Plain()));
  StatusWith(R"("open": true)");
  struct Case {
    std::string payload;
    std::string why;
  };
  // Neighbours differ in their reason, so that each is a new status.
  const std::vector<Case> table = {
      {std::string(129, 'x'), "the text has 129 characters, more than the 128 allowed"},
      {"Zl\xC3\x28", "the text is not valid UTF-8"},
      {std::string(std::size_t{1} << 20U, 'y'), "the text has more than the 128 characters allowed"},
      {std::string("a\0b", 3), "the text has a NUL character"},
      {"", "the message is empty"},
      {"first\nsecond", "the text has more than one line"},
      {R"({"text": "a", "at": "yesterday"})", R"(the JSON message's \"at\" is no time such as 2026-12-19T14:05:00Z)"},
      {R"({"text": 7})", "the JSON message is broken at byte 10: no string where one belongs"},
      {R"({"at": "2026-12-19T14:05:00Z"})", R"(the JSON message has no \"text\")"},
      {R"({"text": "a", "color": "red"})", R"(the JSON message has a member other than \"text\" and \"at\")"},
      {"{Akcia}", "the JSON message is broken at byte 2: no string where one belongs"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(peer->Publish(kTill, c.payload));
    StatusWith(R"("error": ")" + c.why + "\"");
  }
  EXPECT_TRUE(Frames(1, 500ms).empty()) << "nothing reached the line";
  ASSERT_TRUE(service->Running()) << service->Errors();

  // The service lives on: a good text goes out, and clears the error; a
  // line's end after the one line is no second line.
  ASSERT_TRUE(peer->Publish(kAll, "Dobrý deň\n"));
  const std::vector<Arrival> frames = Frames(1);
  ASSERT_EQ(frames.size(), 1U) << service->Errors();
  EXPECT_EQ(frames[0].frame, Frame("Dobr\xFD de\xF2"));
  StatusWith(R"("error": null)");
}

TEST_F(ServeMqttTest, TheStatusFollowsTheLinesAndThePullOutAndTheWillSaysOffline) {
  Serve(Till(broker->Plain()));
  StatusWith(R"("dsr": false)");
  lines->SetInputs(TIOCM_DSR);
  StatusWith(R"("dsr": true)");
  // A flapping line does not flood the broker: the status settles on its
  // last level.
  for (int i = 0; i < 200; ++i) lines->SetInputs(i % 2 == 0 ? 0U : static_cast<std::uint32_t>(TIOCM_DSR));
  lines->SetInputs(0);
  StatusWith(R"("dsr": false)");
  EXPECT_LT(peer->All(kStatus).size(), 60U) << "a status for every flap";

  lines->SetMode(ModemMode::kHungUp);
  pty.CloseMaster();
  std::string status = StatusWith(R"("open": false)");
  EXPECT_TRUE(Has(status, R"("online": true)")) << status;
  EXPECT_TRUE(Has(status, "is gone")) << status;

  // Killed, as a till that loses its power: the broker says the will.
  ASSERT_EQ(service->Stop(SIGKILL), 128 + SIGKILL);
  status = StatusWith(R"("online": false)");
  EXPECT_TRUE(Has(status, R"("port": ")" + pty.slave_path() + "\"")) << status;
}

TEST_F(ServeMqttTest, AStopSaysOfflineAtOnce) {
  Serve(Till(broker->Plain()));
  StatusWith(R"("open": true)");
  ASSERT_EQ(service->Stop(SIGTERM), 0);
  const std::string status = StatusWith(R"("online": false)");
  EXPECT_TRUE(Has(status, R"("open": true)")) << "the port as it was: " << status << "\n" << broker->Log();
}

TEST_F(ServeMqttTest, TheBrokersRestartIsWaitedOutAndWhatIsRetainedMeanwhileArrives) {
  ASSERT_TRUE(peer->Publish(kAll, "Prvý", true));
  Serve(Till(broker->Plain()));
  ASSERT_EQ(Frames(1).size(), 1U) << service->Errors();

  peer.reset();
  broker->Kill();
  // Down until the client's next try is seconds away: what is published
  // now is retained before it comes back.
  const std::regex far(R"(trying again in [3-6]\.\d s\n$)");
  ASSERT_TRUE(Eventually([&] { return std::regex_search(service->Errors(), far); }, 60s)) << service->Errors();
  broker->Start();
  peer.emplace(broker->Plain());
  ASSERT_TRUE(peer->Publish(kAll, "Prvý", true));  // as it was: not shown again
  ASSERT_TRUE(peer->Publish(kShop, "Druhý", true));
  ASSERT_TRUE(peer->Subscribe(kStatus));
  const std::vector<Arrival> frames = Frames(2, 15s);
  ASSERT_EQ(frames.size(), 1U) << service->Errors();
  EXPECT_EQ(frames[0].frame, Frame("Druh\xFD"));
  StatusWith(R"("text": "Druhý")");
}

TEST_F(ServeMqttTest, ABrokerDownAtStartIsTriedAgainWhileTheSocketWorks) {
  broker->Kill();
  peer.reset();
  Serve(Till(broker->Plain()));
  HolderClient client(Socket());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.Ask("Z pokladne", 10s).value_or("no answer"), "ok");
  ASSERT_EQ(Frames(1).size(), 1U);
  EXPECT_TRUE(Has(service->Errors(), "mqtt://127.0.0.1:" + std::to_string(broker->Plain()) +
                                         ": the connection was refused: is the broker running, on this port?; "
                                         "trying again in "))
      << service->Errors();

  broker->Start();
  peer.emplace(broker->Plain());
  ASSERT_TRUE(peer->Subscribe(kStatus));
  StatusWith(R"("text": "Z pokladne")");
}

// Brokers that must not be trusted, or that do not trust the till: a clear
// line each, tried again, never taken; the right files connect.
TEST_F(ServeMqttTest, PasswordsAndCertificatesAreChecked) {
  const std::string password = broker->WriteFile("till.password", std::string(MosquittoBroker::kPassword) + "\n");
  const std::string wrong = broker->WriteFile("wrong.password", "battery staple\n");
  const std::string user = std::string(MosquittoBroker::kUser) + "@";
  const auto port = [](std::uint16_t number) { return "127.0.0.1:" + std::to_string(number); };
  struct Case {
    std::string what;
    std::vector<std::string> options;
    std::string line;  // empty: it connects
  };
  const std::vector<Case> table = {
      {"a wrong password",
       {"--mqtt", "mqtt://" + user + port(broker->WithPassword()), "--mqtt-password-file", wrong},
       "the broker refused the connection: not authorised (is the user right, and --mqtt-password-file?); "},
      {"no password",
       {"--mqtt", "mqtt://" + port(broker->WithPassword())},
       "the broker refused the connection: not authorised"},
      {"an unknown CA",
       {"--mqtt", "mqtts://" + port(broker->Tls()), "--mqtt-cafile", broker->File("stranger.pem")},
       "certificate verify failed): is the CA right, and the certificate the broker's own for this host name?; "},
      {"a certificate for another host",
       {"--mqtt", "mqtts://" + port(broker->TlsOtherHost()), "--mqtt-cafile", broker->File("ca.pem")},
       "certificate verify failed): is the CA right, and the certificate the broker's own for this host name?; "},
      {"no client certificate",
       {"--mqtt", "mqtts://" + port(broker->TlsClientCertificate()), "--mqtt-cafile", broker->File("ca.pem")},
       "mqtt: mqtts://" + port(broker->TlsClientCertificate()) +
           ": the broker closed the connection before it was made: "
           "does it want a client certificate (--mqtt-cert, --mqtt-key)?; trying again"},
      {"the right password",
       {"--mqtt", "mqtt://" + user + port(broker->WithPassword()), "--mqtt-password-file", password},
       {}},
      {"the right CA", {"--mqtt", "mqtts://" + port(broker->Tls()), "--mqtt-cafile", broker->File("ca.pem")}, {}},
      {"a client certificate",
       {"--mqtt", "mqtts://" + port(broker->TlsClientCertificate()), "--mqtt-cafile", broker->File("ca.pem"),
        "--mqtt-cert", broker->File("client.pem"), "--mqtt-key", broker->File("client.key")},
       {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--topic", kTill, "--status-topic", kStatus});
    Serve(options);
    if (c.line.empty()) {
      EXPECT_TRUE(Eventually([&] { return Has(service->Errors(), ": connected"); }, 20s)) << service->Errors();
      ASSERT_TRUE(peer->Publish(kTill, c.what));
      const std::vector<Arrival> frames = Frames(1);
      ASSERT_EQ(frames.size(), 1U) << service->Errors();
      EXPECT_EQ(frames[0].frame, Frame(c.what));
    } else {
      // Tried twice, the same line each time, and never connected.
      EXPECT_TRUE(Eventually([&] { return Count(service->Errors(), "; trying again in ") >= 2; }, 30s))
          << service->Errors();
      const std::string errors = service->Errors();
      EXPECT_TRUE(Has(errors, c.line)) << errors;
      EXPECT_FALSE(Has(errors, ": connected")) << errors;
      EXPECT_TRUE(service->Running()) << errors;
    }
    ASSERT_EQ(service->Stop(SIGTERM), 0) << service->Errors();
  }
}

TEST_F(ServeMqttTest, WhatKeepsTheClientFromStartingIsSaidAtStart) {
  const std::string unreadable = root + "/no-such-file";
  Program program(KALIMBOR_PROGRAM,
                  {"--serve", "--port", pty.slave_path(), "--mqtt", "mqtt://till-2@127.0.0.1:1", "--topic", kTill,
                   "--mqtt-password-file", unreadable},
                  Environment());
  EXPECT_EQ(program.Wait(20s), 1);
  EXPECT_TRUE(Has(program.Errors(), "kalimbor: mqtt: --mqtt-password-file " + unreadable + ": No such file"))
      << program.Errors();

  // A terminal in the password file's place is never opened: its open
  // would raise the line's DTR.
  const Pty terminal;
  OpenWatch opens(terminal.slave_path());
  Program given_a_tty(KALIMBOR_PROGRAM,
                      {"--serve", "--port", pty.slave_path(), "--mqtt", "mqtt://till-2@127.0.0.1:1", "--topic", kTill,
                       "--mqtt-password-file", terminal.slave_path()},
                      Environment());
  EXPECT_EQ(given_a_tty.Wait(20s), 1);
  EXPECT_TRUE(Has(given_a_tty.Errors(),
                  "kalimbor: mqtt: --mqtt-password-file " + terminal.slave_path() + ": it is no plain file"))
      << given_a_tty.Errors();
  EXPECT_EQ(opens.Opens(), 0) << "the terminal was opened";
}

// Each way a connection ends has its own line, "connection lost:" when it
// had been made.
TEST_F(ServeMqttTest, ABrokerThatGoesAwaySaysSo) {
  struct Case {
    std::string what;
    std::vector<std::string> options;
  };
  const std::vector<Case> table = {
      {"plain", {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker->Plain())}},
      {"TLS",
       {"--mqtt", "mqtts://127.0.0.1:" + std::to_string(broker->Tls()), "--mqtt-cafile", broker->File("ca.pem")}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--topic", kTill, "--status-topic", kStatus});
    Serve(options);
    ASSERT_TRUE(Eventually([&] { return Has(service->Errors(), ": connected"); }, 20s)) << service->Errors();
    peer.reset();
    broker->Kill();
    ASSERT_TRUE(Eventually([&] { return Has(service->Errors(), "trying again in"); }, 20s)) << service->Errors();
    const std::string errors = service->Errors();
    EXPECT_TRUE(Has(errors, ": connection lost: the broker closed the connection; trying again in ")) << errors;
    EXPECT_FALSE(Has(errors, "client certificate")) << errors;
    ASSERT_EQ(service->Stop(SIGTERM), 0) << service->Errors();
    broker->Start();
    peer.emplace(broker->Plain());
    ASSERT_TRUE(peer->Subscribe(kStatus));
  }
}

// A broker that stops answering (SIGSTOP) is found out by the keep-alive:
// 30 s without a word, then 30 s for the answer to a ping.
TEST_F(ServeMqttTest, ABrokerThatStopsAnsweringIsFoundOutByTheKeepAlive) {
  Serve(Till(broker->Plain()));
  ASSERT_TRUE(Eventually([&] { return Has(service->Errors(), ": connected"); }, 20s)) << service->Errors();
  broker->Freeze(true);
  const bool said = Eventually([&] { return Has(service->Errors(), "trying again in"); }, 120s);
  broker->Freeze(false);
  ASSERT_TRUE(said) << service->Errors();
  EXPECT_TRUE(Has(service->Errors(),
                  ": connection lost: the broker stopped answering (nothing within the keep-alive of 30 s); "
                  "trying again in "))
      << service->Errors();
  ASSERT_TRUE(Eventually([&] { return Count(service->Errors(), ": connected") >= 2; }, 20s)) << service->Errors();
}

// With TLS and no broker, a try ends at once, as over plain MQTT: little
// CPU each, one line each, and connected within the longest wait once the
// broker is back.
TEST_F(ServeMqttTest, ATlsBrokerDownIsTriedAgainWithoutBurningACore) {
  broker->Kill();
  peer.reset();
  Serve({"--mqtt", "mqtts://127.0.0.1:" + std::to_string(broker->Tls()), "--mqtt-cafile", broker->File("ca.pem"),
         "--topic", kTill, "--status-topic", kStatus});
  const std::string refused = "the connection was refused: is the broker running, on this port?; trying again in ";
  ASSERT_TRUE(Eventually([&] { return Count(service->Errors(), refused) >= 1; }, 20s)) << service->Errors();
  const double first = CpuSeconds(service->Pid());
  ASSERT_TRUE(Eventually([&] { return Count(service->Errors(), refused) >= 3; }, 30s)) << service->Errors();
  const double spent = CpuSeconds(service->Pid()) - first;
  EXPECT_LE(spent / 2, 0.1) << "CPU seconds per failed try; " << service->Errors();
  EXPECT_EQ(Count(service->Errors(), "mqtt:"), Count(service->Errors(), refused)) << service->Errors();

  broker->Start();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return Has(service->Errors(), ": connected"); }, 20s)) << service->Errors();
  EXPECT_LE(std::chrono::steady_clock::now() - back, 6s + 2s) << service->Errors();
}

// Every service of a fleet has its will from its first connect: killed
// then, each is said to be offline. Three fleets of 50, since a will left
// out was one service in 20 to 30.
TEST_F(ServeMqttTest, AFleetKilledOnItsFirstConnectionIsSaidOffline) {
  ASSERT_TRUE(peer->Subscribe("fleet/+/status"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Fleet fleet(runtime, {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker->Plain())}, 50);
    const std::vector<std::size_t> silent = fleet.Without(*peer, R"("online": true)", 60s);
    ASSERT_TRUE(silent.empty()) << silent.size() << " never online; " << fleet.members[silent[0]]->serve->Errors();
    for (const auto& member : fleet.members) ::kill(member->serve->Pid(), SIGKILL);
    const std::vector<std::size_t> online = fleet.Without(*peer, R"("online": false)", 20s);
    ASSERT_TRUE(online.empty()) << online.size() << " of 50 still said online, "
                                << fleet.members[online.empty() ? 0 : online[0]]->status;
    // The next fleet's statuses start afresh.
    for (const auto& member : fleet.members) ASSERT_TRUE(peer->Publish(member->status, "", true));
  }
}

// A fleet whose broker restarts comes back spread out, not in one moment,
// and every display within the longest wait.
TEST_F(ServeMqttTest, AFleetComesBackSpreadOutAfterTheBrokersRestart) {
  constexpr int kFleet = 50;
  ASSERT_TRUE(peer->Subscribe("fleet/+/status"));
  Fleet fleet(runtime, {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker->Plain())}, kFleet);
  const std::vector<std::size_t> silent = fleet.Without(*peer, R"("online": true)", 60s);
  ASSERT_TRUE(silent.empty()) << silent.size() << " never online; " << fleet.members[silent[0]]->serve->Errors();

  peer.reset();
  broker->Kill();
  ASSERT_TRUE(Eventually(
      [&] {
        return std::all_of(fleet.members.begin(), fleet.members.end(),
                           [](const auto& member) { return Has(member->serve->Errors(), "trying again in"); });
      },
      20s));
  broker->Start();
  const auto back = std::chrono::steady_clock::now();
  peer.emplace(broker->Plain());
  ASSERT_TRUE(peer->Subscribe("fleet/+/status"));
  const std::vector<std::size_t> gone = fleet.Without(*peer, R"("online": true)", 20s);
  ASSERT_TRUE(gone.empty()) << gone.size() << " did not come back; " << fleet.members[gone[0]]->serve->Errors();

  std::map<std::string, std::chrono::steady_clock::time_point> first;
  for (const MqttPeer::Message& message : peer->Messages()) first.emplace(message.topic, message.at);
  std::vector<std::chrono::steady_clock::time_point> times;
  times.reserve(first.size());
  for (const auto& [topic, at] : first) times.push_back(at);
  ASSERT_EQ(times.size(), std::size_t{kFleet});
  const auto last = *std::max_element(times.begin(), times.end());
  // Generous bounds: in lock-step all 50 would come within one 250 ms.
  EXPECT_LE(MostWithin(times, 250ms), std::size_t{kFleet / 3});
  EXPECT_LE(last - back, 9s);
}

// Of the texts a broker keeps, the newest wins at the start: by its time
// in the JSON form, else by the --topic it came on (the last named wins),
// one with a time over one without. Only the winner goes out.
TEST_F(ServeMqttTest, TheNewestKeptTextWinsAtTheStart) {
  const auto timed = [](const std::string& text, const std::string& at) {
    return R"({"text": ")" + text + R"(", "at": ")" + at + "\"}";
  };
  struct Case {
    std::string what;
    std::string all, shop, till;  // retained on each level; empty: none
    std::string shown;
  };
  const std::vector<Case> table = {
      {"timed, the shop's newest", timed("Vsetci", "2026-12-19T11:00:00Z"), timed("Obchod", "2026-12-19T12:00:00Z"),
       timed("Pokladna", "2026-12-19T10:00:00Z"), "Obchod"},
      {"timed, every till's newest", timed("Vsetci", "2026-12-19T13:00:00.500+01:00"),
       timed("Obchod", "2026-12-19T12:00:00.250Z"), timed("Pokladna", "2026-12-19T12:00:00Z"), "Vsetci"},
      {"plain: the last --topic", "Vsetci", "Obchod", "Pokladna", "Pokladna"},
      {"a time beats none", timed("Vsetci", "2026-12-19T11:00:00Z"), "", "Pokladna", "Vsetci"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    for (const auto& [topic, payload] : {std::pair{kTill, c.till}, {kAll, c.all}, {kShop, c.shop}}) {
      ASSERT_TRUE(peer->Publish(topic, payload, true));
    }
    Serve(Till(broker->Plain()));
    const std::vector<Arrival> frames = Frames(2, 3s);
    ASSERT_EQ(frames.size(), 1U) << service->Errors();
    EXPECT_EQ(frames[0].frame, Frame(c.shown));
    ASSERT_EQ(service->Stop(SIGTERM), 0) << service->Errors();
  }
}

}  // namespace
}  // namespace kalimbor::testing
