// The real program's --serve taking texts from Debian's mosquitto, started
// by the test: the retained text at start, the three topic levels, the
// latest winning, the status and the last will, the broker's restart, bad
// payloads, and brokers that must not be trusted.
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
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

  // The client's libraries are mapped now, the window's still not.
  std::ifstream file("/proc/" + std::to_string(service->Pid()) + "/maps");
  const std::string maps((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(maps.find("/libmosquitto"), std::string::npos);
  EXPECT_NE(maps.find("/kalimbor-mqtt.so"), std::string::npos);
  EXPECT_EQ(WindowLibrariesMapped(service->Pid()), std::vector<std::string>{});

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
  // Down long enough that the client's next try is seconds away: what is
  // published now is retained before it comes back.
  ASSERT_TRUE(Eventually([&] { return Has(service->Errors(), "trying again in 4 s"); }, 20s)) << service->Errors();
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
  EXPECT_TRUE(Has(service->Errors(), "Connection refused; trying again")) << service->Errors();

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
      EXPECT_TRUE(Eventually([&] { return Has(service->Errors(), "trying again in 2 s"); }, 20s)) << service->Errors();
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

}  // namespace
}  // namespace kalimbor::testing
