// Sending through the window's model on fake views and the scripted fake:
// the step's order and pauses, the frame bytes, the status texts and the
// failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "support/form_fixture.h"

namespace kalimbor::testing {
namespace {

using Log = std::vector<std::string>;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

class SendTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    Click(views->Button1);
    ASSERT_TRUE(form->ComPort1->Connected());
    fake.ClearLog();
  }

  [[nodiscard]] std::string Status() const {
    return views->Label2->caption + (views->Button2->enabled ? " send=on" : " send=off");
  }
};

TEST_F(SendTest, StepOrderPausesAndStatus) {
  fake.SetObserver([this](const std::string&) { fake.Note("  " + Status()); });
  Click(views->Button2);
  EXPECT_EQ(fake.Log(), (Log{"Sleep(50)", "Write(6)", "  odosielam send=off", "Sleep(500)"}));
  EXPECT_EQ(Status(), "odoslané send=on");
  ASSERT_EQ(fake.Writes().size(), 1U);
  EXPECT_EQ(fake.Writes()[0].bytes, Bytes({0x00, 'T', 'e', 'x', 't', 0xFF}));
  EXPECT_EQ(form->LastTextSent(), "Text");
  EXPECT_TRUE(TakeFailures().empty());
  // What the display shows now, for the eye and for assistive technology.
  EXPECT_TRUE(std::regex_match(views->Label2->tool_tip, std::regex("Na displeji: Text \\([0-2][0-9]:[0-5][0-9]\\)")))
      << views->Label2->tool_tip;
  EXPECT_EQ(views->Label2->accessible_description, views->Label2->tool_tip);
}

TEST_F(SendTest, FramesCarryTheTextInWindows1250) {
  struct Case {
    const char* name;
    std::string text;
    std::string frame;
  };
  const std::vector<Case> cases = {
      {"empty", "", Bytes({0x00, 0xFF})},
      {"Slovak", "Dobrý deň", Bytes({0x00, 0x44, 0x6F, 0x62, 0x72, 0xFD, 0x20, 0x64, 0x65, 0xF2, 0xFF})},
      {"dot above inside", "a˙b", Bytes({0x00, 'a', 0xFF, 'b', 0xFF})},
      {"128 characters", std::string(128, 'x'), Bytes({0x00}) + std::string(128, 'x') + Bytes({0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    views->Edit1->SetText(c.text);
    Click(views->Button2);
    ASSERT_FALSE(fake.Writes().empty());
    EXPECT_EQ(fake.Writes().back().bytes, c.frame);
    EXPECT_EQ(Status(), "odoslané send=on");
  }
}

// A failed write ends the step: no second pause, "odosielam" stays and the
// send button stays disabled. A write that ran out of time is a failure too.
TEST_F(SendTest, FailedAndTimedOutWrites) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"failed", [this] { fake.FailCall("Write", EIO); }, "WriteFile function failed (win error code: 5)"},
      {"timed out", [this] { fake.TimeOutNextWrite(2); },
       "WriteFile function failed (win error code: " + std::to_string(ETIMEDOUT) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    views->Button2->enabled = true;
    views->Label2->caption = "stav";
    fake.ClearLog();
    c.script();
    Click(views->Button2);
    EXPECT_EQ(TakeFailures(), Log{c.message});
    EXPECT_EQ(Status(), "odosielam send=off");
    EXPECT_EQ(fake.Log().back().rfind("Write(6)", 0), 0U) << "nothing after the write";
  }
  EXPECT_EQ(boxes.shown.size(), 0U);
}

TEST_F(SendTest, AClickDuringASendStartsAnotherAfterIt) {
  // The user clicks again while the first send sleeps; the click waits on
  // the event loop until the step has returned and the button is enabled
  // again.
  bool clicked = false;
  fake.SetObserver([&](const std::string& line) {
    if (clicked || line.rfind("Write(", 0) != 0) return;
    clicked = true;
    host->Post([this] { Click(views->Button2); });
  });
  Click(views->Button2);
  EXPECT_EQ(fake.Writes().size(), 1U) << "nothing runs inside the step";
  Pump();
  EXPECT_EQ(fake.Log(), (Log{"Sleep(50)", "Write(6)", "Sleep(500)", "Sleep(50)", "Write(6)", "Sleep(500)"}));
  EXPECT_EQ(fake.Writes().size(), 2U);
  EXPECT_EQ(Status(), "odoslané send=on");
}

TEST_F(SendTest, EditingAfterASendResetsTheStatus) {
  Click(views->Button2);
  views->Edit1->UserEdit("Tex");
  EXPECT_EQ(views->Label2->caption, "stav");
  Click(views->Button2);
  EXPECT_EQ(fake.Writes().back().bytes, Bytes({0x00, 'T', 'e', 'x', 0xFF}));
}

TEST_F(SendTest, EveryEditResetsTheStatusAndNothingElseDoes) {
  views->Label2->caption = "odoslané";
  views->Edit1->SetText("Text");
  EXPECT_EQ(views->Label2->caption, "odoslané") << "the same text is no change";
  views->Edit1->UserEdit("Tex");
  EXPECT_EQ(views->Label2->caption, "stav");
}

}  // namespace
}  // namespace kalimbor::testing
