// The edit box's texts at hand in the window's model, on fake views and the
// scripted fake: Up and Down through the texts sent before, the offers as
// the user types, the context menu's "Uložiť správu" and saved messages,
// each text as the box holds it; files that cannot be used change nothing
// of a send.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "form/edit_menu.h"
#include "form/text_offers.h"
#include "form/texts_at_hand.h"
#include "support/catalogue_support.h"
#include "support/form_fixture.h"
#include "support/holder_client.h"

namespace kalimbor::testing {
namespace {

using form::OffersFor;
using form::TextsAtHand;
using Lines = std::vector<std::string>;

// windows-1250 frames of the texts the tests send.
std::string Frame(const std::string& cp1250) { return std::string(1, '\x00') + cp1250 + '\xFF'; }

class TextsAtHandTest : public FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    SetUpTexts();
  }

  void SetUpTexts() { form->SetUpTexts(HistoryFile(), MessagesFile()); }
  // The next run of the program: a new window on the same files.
  void Restart() {
    MakeWindow();
    SetUpTexts();
  }

  [[nodiscard]] std::string MessagesFile() const { return (dir_.path() / "kalimbor/messages.txt").string(); }
  [[nodiscard]] std::string HistoryFile() const { return (dir_.path() / "kalimbor/history.txt").string(); }
  void WriteFile(const std::string& path, const std::string& bytes) const {
    std::filesystem::create_directories(dir_.path() / "kalimbor");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.is_open()) << path;
    out << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return "(none)";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Sends `text` as a user would: typed in place of what the box holds,
  // then "Odošli" (connected first when needed).
  void SendTyped(const std::string& text) {
    if (!form->ComPort1->Connected()) Click(views->Button1);
    views->Edit1->UserEdit(text);
    Click(views->Button2);
  }
  void Key(bool up) const { views->Edit1->Key(up); }
  [[nodiscard]] std::string Box() const { return views->Edit1->text; }
  [[nodiscard]] TextsAtHand& Texts() const { return *form->Texts(); }
  std::string LastFrame() {
    const std::vector<FakeComm::Write> writes = fake.Writes();
    return writes.empty() ? std::string("nothing sent") : writes.back().bytes;
  }
  // The menu's items after the box's own, as the user reads them.
  [[nodiscard]] Lines MenuItems() const {
    Lines items;
    for (const form::MenuItem& item : views->Edit1->Menu()) {
      if (item.kind == form::MenuItem::Kind::kSeparator) continue;
      std::string text = item.kind == form::MenuItem::Kind::kSection ? "[" + item.text + "]" : item.text;
      if (!item.enabled) text += " (off)";
      items.push_back(text);
    }
    return items;
  }

  TempDir dir_;
};

TEST_F(TextsAtHandTest, UpAndDownWalkTheTextsSentAsAShellDoes) {
  SendTyped("A");
  SendTyped("B");
  Restart();
  views->Edit1->UserEdit("môj text");
  EXPECT_TRUE(views->Edit1->offers.empty());
  struct Step {
    bool up;
    std::string box;
  };
  const std::vector<Step> steps = {
      {true, "B"},  {true, "A"},         {true, "A"},          // the oldest stays
      {false, "B"}, {false, "môj text"}, {false, "môj text"},  // past the newest, nothing more
      {true, "B"},
  };
  for (const Step& step : steps) {
    Key(step.up);
    EXPECT_EQ(Box(), step.box) << (step.up ? "Up" : "Down");
    EXPECT_EQ(views->Label2->caption, "stav");
  }
}

TEST_F(TextsAtHandTest, ASendPutsItsTextInFrontAndItOutlivesTheWindow) {
  for (const char* text : {"Otvorené", "Prestávka 10 min", "Otvorené"}) SendTyped(text);
  EXPECT_EQ(Texts().History(), (Lines{"Otvorené", "Prestávka 10 min"}));
  // Written once the send's handler is over, or as the window goes.
  EXPECT_FALSE(std::filesystem::exists(HistoryFile())) << "written inside the send";
  EXPECT_TRUE(PumpUntil([this] { return std::filesystem::exists(HistoryFile()); }));
  EXPECT_EQ(ReadFile(HistoryFile()), "Otvorené\nPrestávka 10 min\n");

  // The box holds the last text sent: Up passes over it.
  Key(true);
  EXPECT_EQ(Box(), "Prestávka 10 min");

  form->RememberSent("From elsewhere");
  form->ReleaseViews();
  EXPECT_EQ(ReadFile(HistoryFile()), "From elsewhere\nOtvorené\nPrestávka 10 min\n");
}

// Another program's text, sent by the window as it holds the port, is a
// text sent like the user's own.
TEST_F(TextsAtHandTest, ATextHandedInIsRemembered) {
  form->SetUpHolder((dir_.path() / "run").string(), [](const std::string& port) { return port; });
  Click(views->Button1);
  ASSERT_NE(form->Holder(), nullptr);
  HolderClient client(form->Holder()->Path());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("Zatvoren\xC3\xA9 o 5 min\n"));
  ASSERT_TRUE(PumpUntil([this] { return !Texts().History().empty(); }));
  EXPECT_EQ(Texts().History(), Lines{"Zatvorené o 5 min"});
  EXPECT_EQ(client.Answer(), "ok");
  EXPECT_EQ(LastFrame(), Frame("Zatvoren\xE9 o 5 min"));
  Key(true);
  EXPECT_EQ(Box(), "Zatvorené o 5 min");
}

TEST_F(TextsAtHandTest, NothingOfASendChanges) {
  Click(views->Button1);
  const auto send = [this] {
    fake.ClearLog();
    Click(views->Button2);
    return fake.Log();
  };
  const std::vector<std::string> with_texts = send();
  MakeWindow();  // no texts at hand
  Click(views->Button1);
  EXPECT_EQ(send(), with_texts);
  EXPECT_EQ(with_texts, (std::vector<std::string>{"Sleep(50)", "Write(6)", "Sleep(500)"}));
  EXPECT_EQ(views->Label2->caption, "odoslané");
}

TEST_F(TextsAtHandTest, AFailedWriteIsNotRemembered) {
  Click(views->Button1);
  fake.FailCall("Write", EIO);
  Click(views->Button2);
  EXPECT_EQ(TakeFailures().size(), 1U);
  EXPECT_TRUE(Texts().History().empty());
}

TEST_F(TextsAtHandTest, AnEditMakesTheBoxsTextTheUsersOwnAgain) {
  SendTyped("A");
  SendTyped("B");
  views->Edit1->SetText("draft");
  Key(true);
  Key(true);
  ASSERT_EQ(Box(), "A");
  views->Edit1->Type("x");
  Key(true);
  EXPECT_EQ(Box(), "B");
  Key(false);
  EXPECT_EQ(Box(), "Ax");
}

TEST(OffersFor, BeginningFirstSavedFirstEachOnce) {
  const Lines messages = {"Otvorené", "Zatvorené", "Pokladňa 2 zatvorená", "zatvorené"};
  const Lines history = {"Zatvorené do 14:00", "Zatvorené", "Bude zatvorené"};
  struct Case {
    std::string typed;
    int limit;
    Lines offers;
  };
  const std::vector<Case> table = {
      {"Zat", 50, {"Zatvorené", "zatvorené", "Zatvorené do 14:00", "Pokladňa 2 zatvorená", "Bude zatvorené"}},
      {"zat", 50, {"Zatvorené", "zatvorené", "Zatvorené do 14:00", "Pokladňa 2 zatvorená", "Bude zatvorené"}},
      {"Zat", 2, {"Zatvorené", "zatvorené"}},
      {"Zatvorené", 50, {"zatvorené", "Zatvorené do 14:00", "Bude zatvorené"}},
      {"14", 50, {"Zatvorené do 14:00"}},
      {"x", 50, {}},
      {"", 50, {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.typed + " limit " + std::to_string(c.limit));
    EXPECT_EQ(OffersFor(c.typed, messages, history, c.limit), c.offers);
  }
}

// Case is ignored as Unicode folds it, for every letter the box holds: the
// Slovak and the other Central European ones of windows-1250.
TEST(OffersFor, CaseIgnoredForEveryLetterOfThePage) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"ŽLTÝ KÔŇ", "žltý kôň"},
      {"ČAJ", "čaj"},
      {"ĽAD", "ľad"},
      {"ŔAĹ", "ŕaĺ"},
      {"ĎÁBOL", "ďábol"},
      {"ŤAŠ", "ťaš"},
      {"ÚĽ", "úľ"},
      {"ÄÖÜ", "äöü"},
      {"ŁÓDŹ", "łódź"},
      {"ŚĄŻĘ", "śążę"},
      {"ŐŰ", "őű"},
      {"ĂÂÎ", "ăâî"},
      {"ŞŢ", "şţ"},
      {"ĆŃŇŘĚŮ", "ćńňřěů"},
      {"ÉÍÝÇË", "éíýçë"},
  };
  for (const auto& [upper, lower] : pairs) {
    SCOPED_TRACE(upper);
    EXPECT_EQ(OffersFor(lower, {upper + " x"}, {}, 50), Lines{upper + " x"});
    EXPECT_EQ(OffersFor(upper, {"a " + lower}, {}, 50), Lines{"a " + lower}) << "inside, as a part";
  }
  // No case: a sign, and the sharp s, which has no capital of its own here.
  EXPECT_EQ(OffersFor("ß", {"SS"}, {}, 50), Lines{});
  EXPECT_EQ(OffersFor("×", {"÷"}, {}, 50), Lines{});
}

TEST_F(TextsAtHandTest, TypingOffersSavedMessagesAndAChoiceGoesOut) {
  WriteFile(MessagesFile(), "# for every till\nOtvorené\nZatvorené\nPokladňa 2 zatvorená\n");
  SendTyped("Zatvorené o 5 min");
  views->Edit1->UserEdit("Zat");
  EXPECT_EQ(views->Edit1->offers, (Lines{"Zatvorené", "Zatvorené o 5 min", "Pokladňa 2 zatvorená"}));
  EXPECT_EQ(Box(), "Zat") << "offers change nothing until one is chosen";
  views->Edit1->SetText(views->Edit1->offers.front());
  Click(views->Button2);
  EXPECT_EQ(LastFrame(), Frame("Zatvoren\xE9"));
  views->Edit1->UserEdit("");
  EXPECT_TRUE(views->Edit1->offers.empty()) << "nothing to offer for no text";
}

TEST_F(TextsAtHandTest, AMessageIsOfferedAndPutInAsTheBoxWouldSendIt) {
  const std::string long_line(140, 'x');
  WriteFile(MessagesFile(), "Kava \u2615 hore\nCafe\u0301 " + long_line + "\n");
  const std::string cafe = ("Café " + long_line).substr(0, 129);  // é is two bytes: 128 characters
  EXPECT_EQ(Texts().Messages(), (Lines{"Kava ? hore", cafe}));

  views->Edit1->UserEdit("Caf");
  EXPECT_EQ(views->Edit1->offers, Lines{cafe});

  EXPECT_TRUE(views->Edit1->Choose("Message1"));
  EXPECT_EQ(Box(), "Kava ? hore");
  Click(views->Button1);
  Click(views->Button2);
  EXPECT_EQ(LastFrame(), Frame("Kava ? hore"));
}

TEST_F(TextsAtHandTest, TheMenuSavesTheBoxsTextAndListsTheMessages) {
  WriteFile(MessagesFile(), "# for every till\nOtvorené\nA & B\n");
  views->Edit1->SetText("Zatvorené");
  EXPECT_EQ(MenuItems(), (Lines{"Uložiť &správu", "[Uložené správy]", "&1  Otvorené", "&2  A && B"}));
  EXPECT_TRUE(views->Edit1->Choose("SaveMessage"));
  EXPECT_TRUE(TakeFailures().empty());
  EXPECT_EQ(ReadFile(MessagesFile()), "# for every till\nOtvorené\nA & B\nZatvorené\n");
  EXPECT_EQ(MenuItems().back(), "&3  Zatvorené");
  // Saved already: nothing is written twice.
  EXPECT_TRUE(views->Edit1->Choose("SaveMessage"));
  EXPECT_TRUE(views->Edit1->Choose("Message2"));
  EXPECT_EQ(ReadFile(MessagesFile()), "# for every till\nOtvorené\nA & B\nZatvorené\n");
  EXPECT_EQ(Box(), "A & B");

  views->Edit1->SetText("   ");
  EXPECT_EQ(MenuItems().front(), "Uložiť &správu (off)") << "a blank text is no message";
  EXPECT_FALSE(views->Edit1->Choose("SaveMessage"));
}

TEST_F(TextsAtHandTest, TheMenuListsTwentyMessagesAndSaysWhereTheRestAre) {
  std::string lines;
  for (int i = 1; i <= 25; ++i) lines += "message " + std::to_string(i) + "\n";
  WriteFile(MessagesFile(), lines);
  const Lines items = MenuItems();
  ASSERT_EQ(items.size(), 2 + form::kMenuMessages + 1);
  EXPECT_EQ(items.at(2), "&1  message 1");
  EXPECT_EQ(items.at(11), "10  message 10");
  EXPECT_EQ(items.back(), "… ďalšie správy (5) nájdete písaním do poľa (off)");

  WriteFile(MessagesFile(), "# nothing yet\n");
  EXPECT_EQ(MenuItems().back(), "žiadne (v súbore messages.txt) (off)");
}

// A tab would split a menu item into a shortcut column.
TEST_F(TextsAtHandTest, AMessageWithATabIsOneItem) {
  WriteFile(MessagesFile(), "tab\there\n");
  EXPECT_EQ(MenuItems().back(), "&1  tab here");
  EXPECT_TRUE(views->Edit1->Choose("Message1"));
  EXPECT_EQ(Box(), "tab\there") << "the message itself keeps its tab";
}

TEST_F(TextsAtHandTest, WhatCannotBeSavedIsAFailureThatSaysWhy) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::string file;  // messages.txt before
    fs::perms permissions;
    std::string text;
    std::string failure;
  };
  const fs::perms writable = fs::perms::owner_read | fs::perms::owner_write;
  const std::string file = MessagesFile();
  const std::vector<Case> table = {
      {"a comment", "Otvorené\n", writable, "#1 zľava",
       "Správu nemožno uložiť: správa nemôže začínať znakom # (v súbore " + file + " by bola komentárom)"},
      {"two lines", "Otvorené\n", writable, "a\nb", "Správu nemožno uložiť: správa musí byť jeden riadok."},
      {"a broken file", "Otvoren\xE9\n", writable, "Zatvorené",
       "Správu nemožno uložiť: " + file + " nie je v kódovaní UTF-8."},
      {"a read-only file", "Otvorené\n", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
       "Zatvorené", "Správu nemožno uložiť: " + file + " sa nedá zapísať: Permission denied."},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    if (fs::exists(file)) fs::permissions(file, writable);
    WriteFile(file, c.file);
    fs::permissions(file, c.permissions);
    views->Edit1->SetText(c.text);
    Texts().SaveBoxText();
    EXPECT_EQ(TakeFailures(), std::vector<std::string>{c.failure});
    EXPECT_EQ(ReadFile(file), c.file);
  }
}

TEST_F(TextsAtHandTest, FilesThatCannotBeUsedAreLikeNoFiles) {
  MakeWindow();
  std::filesystem::create_directories(HistoryFile());  // a directory in its place
  WriteFile(MessagesFile(), "Otvorené\n");
  std::filesystem::resize_file(MessagesFile(), std::uintmax_t{10} * 1024 * 1024);
  SetUpTexts();
  EXPECT_TRUE(Texts().History().empty());
  EXPECT_TRUE(Texts().Messages().empty());
  Key(true);
  EXPECT_EQ(Box(), "Text");
  SendTyped("Otv");
  EXPECT_EQ(LastFrame(), Frame("Otv"));
  // Not written, held in memory all the same, and no box about it.
  Pump();
  EXPECT_EQ(Texts().History(), Lines{"Otv"});
  EXPECT_TRUE(TakeFailures().empty());
  EXPECT_TRUE(std::filesystem::is_directory(HistoryFile()));
}

TEST_F(TextsAtHandTest, AnEditOfTheMessagesIsSeenWhileTheWindowRuns) {
  EXPECT_TRUE(Texts().Messages().empty());
  WriteFile(MessagesFile(), "Otvorené\n");
  views->Edit1->UserEdit("Otv");
  EXPECT_EQ(views->Edit1->offers, Lines{"Otvorené"});
}

// Without the texts at hand the box is a plain box: no offers, no walk, no
// items of its own in the menu; with them gone again, the same.
TEST_F(TextsAtHandTest, ThePlainBoxHasNoTextsAtHand) {
  EXPECT_TRUE(views->Edit1->texts.edited && views->Edit1->texts.walk && views->Edit1->texts.menu);
  MakeWindow();
  EXPECT_FALSE(views->Edit1->texts.edited || views->Edit1->texts.walk || views->Edit1->texts.menu);
  SetUpTexts();
  form->ReleaseViews();
  EXPECT_FALSE(views->Edit1->texts.edited || views->Edit1->texts.walk || views->Edit1->texts.menu)
      << "the box is left as it was";
}

}  // namespace
}  // namespace kalimbor::testing
