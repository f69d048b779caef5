// The window's model taking texts from Debian's mosquitto, started by the
// test on 127.0.0.1, on fake views and the scripted fake: a text retained
// while the port is closed goes out once the user connects, one published
// while connected goes out too, the status at the broker names it, and
// says offline once the window goes. The client's module is the build's,
// linked beside this test.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mqtt/status.h"
#include "support/form_fixture.h"
#include "support/mosquitto_broker.h"

namespace kalimbor::testing {
namespace {

bool Has(const std::optional<std::string>& text, const std::string& part) {
  return text && text->find(part) != std::string::npos;
}

class MqttFormTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    broker.emplace();
    peer.emplace(broker->Plain());
    ASSERT_TRUE(peer->Subscribe(kStatus));
  }
  void TearDown() override {
    FormFixture::TearDown();
    peer.reset();
    broker.reset();
  }

  [[nodiscard]] mqtt::Settings Till() const {
    mqtt::Settings settings;
    settings.broker = {.host = "127.0.0.1", .port = broker->Plain()};
    settings.topics = {"shops/all/display", "shops/ba-1/till-2/display"};
    settings.status_topic = kStatus;
    return settings;
  }
  // Whether the last frame written is that of `cp1250`.
  [[nodiscard]] bool Sent(const std::string& cp1250) const {
    const std::vector<FakeComm::Write> writes = fake.Writes();
    return !writes.empty() && writes.back().bytes == std::string(1, '\x00') + cp1250 + '\xFF';
  }

  static constexpr const char* kStatus = "shops/ba-1/till-2/status";
  std::optional<MosquittoBroker> broker;
  std::optional<MqttPeer> peer;
};

TEST_F(MqttFormTest, TextsFromTheBrokerGoOutAndTheStatusSaysSo) {
  ASSERT_TRUE(peer->Publish("shops/all/display", "Vitajte", /*retain=*/true));
  ASSERT_EQ(form->SetUpMqtt(Till()), std::nullopt);
  ASSERT_NE(form->MqttStatus(), nullptr);
  // Retained, it comes while the port is closed: it waits for the connect.
  ASSERT_TRUE(PumpUntil([this] { return form->MqttStatus()->error == "the port is not open"; }));
  EXPECT_TRUE(fake.Writes().empty());
  EXPECT_TRUE(Has(peer->Await(kStatus, [](const std::string& s) { return s.find(R"("open": false)") != s.npos; }),
                  R"("open": false)"));

  Click(views->Button1);
  ASSERT_TRUE(PumpUntil([this] { return Sent("Vitajte"); })) << "the retained text did not go out at the connect";
  EXPECT_EQ(form->MqttStatus()->text, "Vitajte");
  EXPECT_FALSE(form->MqttStatus()->error.has_value());

  ASSERT_TRUE(peer->Publish("shops/ba-1/till-2/display", "Otvoren\xC3\xA9"));
  ASSERT_TRUE(PumpUntil([this] { return Sent("Otvoren\xE9"); })) << "the published text did not go out";
  EXPECT_EQ(views->Label2->caption, "odoslané");
  EXPECT_EQ(views->Label2->tool_tip.rfind("Na displeji: Otvorené (", 0), 0U) << views->Label2->tool_tip;
  std::optional<std::string> status;
  EXPECT_TRUE(PumpUntil([&] {
    status = peer->Await(
        kStatus, [](const std::string& s) { return s.find(R"("text": "Otvorené")") != s.npos; },
        std::chrono::milliseconds(50));
    return status.has_value();
  })) << "the status does not name the text";
  EXPECT_TRUE(Has(status, R"("open": true)")) << *status;
  EXPECT_TRUE(TakeFailures().empty()) << "the user hears nothing of it";

  form->ReleaseViews();
  EXPECT_TRUE(Has(peer->Await(kStatus, [](const std::string& s) { return s.find(R"("online": false)") != s.npos; }),
                  R"("online": false)"))
      << "the broker does not say offline";
}

// A text that is none (not UTF-8) is refused: told to the broker's status,
// never sent, and never shown to the window's user.
TEST_F(MqttFormTest, AMessageThatIsNoTextIsRefused) {
  ASSERT_EQ(form->SetUpMqtt(Till()), std::nullopt);
  Click(views->Button1);
  // Retained: it comes whenever the window's subscription is in place.
  ASSERT_TRUE(peer->Publish("shops/all/display", "Otvoren\xE9", /*retain=*/true));
  ASSERT_TRUE(PumpUntil([this] { return form->MqttStatus()->error.has_value(); }));
  EXPECT_EQ(form->MqttStatus()->error, "the text is not valid UTF-8");
  EXPECT_TRUE(fake.Writes().empty());
  EXPECT_TRUE(TakeFailures().empty());
}

// A broker the settings cannot reach is no failure of the window: it says
// why, and the window works on.
TEST_F(MqttFormTest, ABrokerThatCannotBeUsedLeavesTheWindowWorking) {
  mqtt::Settings settings = Till();
  settings.password_file = "/nonexistent/password";
  const std::optional<std::string> failure = form->SetUpMqtt(settings);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(form->MqttStatus(), nullptr);
  Click(views->Button1);
  Click(views->Button2);
  EXPECT_TRUE(Sent("Text"));
}

}  // namespace
}  // namespace kalimbor::testing
