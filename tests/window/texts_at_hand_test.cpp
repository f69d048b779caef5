// The edit box's texts at hand on the scripted fake: Up and Down through
// the texts sent before, the drop-down of offers as the user types, the
// context menu's "Uložiť správu" and saved messages, each text as the box
// holds it; files that cannot be used change nothing of a send.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/form_fixture.h"
#include "support/holder_client.h"
#include "window/edit_menu.h"
#include "window/text_offers.h"
#include "window/texts_at_hand.h"

// Drives the edit box's ways of reusing a text, with a fake port and two text files in a temporary
// folder. A send that succeeds puts its text at the front of the history, which the Up and Down
// keys, the drop-down and the history file share. Saved messages live in the second file and feed
// the drop-down and the context menu. Tests of what a later run sees build a new window on the
// same files. Keys go to the box or, while the drop-down is open, to its list, so the helpers
// choose the target.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kalimbor::testing {
namespace {

using window::OffersFor;
using window::TextsAtHand;

// windows-1250 frames of the texts the tests send.
std::string Frame(const QByteArray& cp1250) {
  // Built from a count and a character: made from the literal "\x00", the string would come out
  // empty.
  std::string frame(1, '\x00');
  // Nothing is converted here, the caller gives windows-1250 already: "Zatvoren\xE9" is nine bytes
  // and makes a frame of eleven.
  frame.append(cp1250.constData(), static_cast<std::size_t>(cp1250.size()));
  frame.push_back('\xFF');
  return frame;
}

// Keeps both files in one temporary folder that belongs to the test and not to the window, so a
// second window can find what the first one wrote.
class TextsAtHandTest : public FormFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    FormFixture::SetUp();
    SetUpTexts();
  }

  void SetUpTexts() {
    // Neither the files nor their folder need exist yet: tests write the messages afterwards and
    // expect the running window to see them.
    form->SetUpTexts(dir_.filePath(QStringLiteral("kalimbor/history.txt")), MessagesFile());
    form->Edit1->setFocus();
  }
  // The next run of the program: a new window on the same files.
  void Restart() {
    MakeWindow();
    // A new window starts without texts at hand, so they are set up again after it is made.
    SetUpTexts();
  }

  [[nodiscard]] QString MessagesFile() const { return dir_.filePath(QStringLiteral("kalimbor/messages.txt")); }
  [[nodiscard]] QString HistoryFile() const { return dir_.filePath(QStringLiteral("kalimbor/history.txt")); }
  void WriteFile(const QString& path, const QByteArray& bytes) const {
    // mkpath also succeeds when the folder is there already. A failed ASSERT leaves this helper
    // but not the test that called it.
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("kalimbor"))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // "(none)" stands for a file that cannot be opened, so a missing file does not compare equal
    // to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
  }

  // Sends `text` as a user would: typed over what the box holds, then
  // "Odošli" (connected first when needed).
  void SendTyped(const QString& text) {
    // The same button connects and disconnects, so a click while connected would close the port.
    if (!form->ComPort1->Connected()) Click(form->Button1);
    form->Edit1->selectAll();
    QTest::keyClick(form->Edit1, Qt::Key_Delete);
    TypeInBox(text);
    // Typing may have opened the drop-down. Escape takes it away and leaves the box as typed, so
    // the click sends exactly `text`.
    CloseOffers();
    Click(form->Button2);
  }
  // Types into the box as a user does, who has it focused: the drop-down
  // takes its choice to the box that has the focus.
  void TypeInBox(const QString& text) {
    form->Edit1->setFocus();
    Type(form->Edit1, text);
  }
  void CloseOffers() {
    if (Offers().IsOpen()) QTest::keyClick(Offers().List(), Qt::Key_Escape);
  }
  void Key(Qt::Key key) {
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, key);
  }
  [[nodiscard]] QString Box() const { return form->Edit1->text(); }
  [[nodiscard]] TextsAtHand& Texts() const { return *form->Texts(); }
  [[nodiscard]] window::TextOffers& Offers() const { return Texts().Offers(); }
  // Takes one copy of the writes, so the check for none and back() look at the same list. "nothing
  // sent" cannot pass for a frame, since a frame begins with a zero byte.
  std::string LastFrame() {
    const std::vector<FakeComm::Write> writes = fake.Writes();
    return writes.empty() ? std::string("nothing sent") : writes.back().bytes;
  }
  // The menu's items after Qt's own, as the user reads them.
  static QStringList TextItems(QMenu& menu) {
    QStringList items;
    bool ours = false;
    for (const QAction* action : menu.actions()) {
      // The save item marks where the window's own items begin; from there on every item is kept,
      // whatever its name.
      if (action->objectName() == QStringLiteral("SaveMessage")) ours = true;
      if (!ours) continue;
      // A separator's text is put in brackets and a disabled item gets " (off)". The & marks stay
      // in, so the tests can check them as well.
      QString item = action->isSeparator() ? QStringLiteral("[") + action->text() + u']' : action->text();
      if (!action->isEnabled()) item += QStringLiteral(" (off)");
      items << item;
    }
    return items;
  }
  void Trigger(QMenu& menu, const QString& name) {
    // Looks the item up by object name, so the visible wording and its & marks do not matter here.
    auto* action = menu.findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name.toStdString();
    action->trigger();
  }

  QTemporaryDir dir_;
};

TEST_F(TextsAtHandTest, UpAndDownWalkTheTextsSentAsAShellDoes) {
  SendTyped(QStringLiteral("A"));
  SendTyped(QStringLiteral("B"));
  // The new window has sent nothing itself, so the walk below also shows that both texts came back
  // from the file.
  Restart();
  // A new window's box already holds a text; with it selected, the typing replaces it.
  form->Edit1->selectAll();
  TypeInBox(QStringLiteral("môj text"));
  // Neither "A" nor "B" contains what was typed, so there is nothing to offer and the arrow keys
  // belong to the box.
  ASSERT_FALSE(Offers().IsOpen());
  struct Step {
    Qt::Key key;
    QString box;
  };
  // One continuous walk, each step going on from where the last one stopped. The typed draft sits
  // below the newest text: Up leaves it for "B", and Down from "B" brings it back.
  const std::vector<Step> steps = {
      {Qt::Key_Up, "B"},
      {Qt::Key_Up, "A"},
      {Qt::Key_Up, "A"},  // the oldest stays
      {Qt::Key_Down, "B"},
      {Qt::Key_Down, QStringLiteral("môj text")},
      {Qt::Key_Down, QStringLiteral("môj text")},  // past the newest, nothing more
      {Qt::Key_Up, "B"},
  };
  for (const Step& step : steps) {
    Key(step.key);
    EXPECT_EQ(Box(), step.box) << (step.key == Qt::Key_Up ? "Up" : "Down");
    EXPECT_EQ(form->Label2->text(), "stav");
  }
  EXPECT_FALSE(Offers().IsOpen()) << "Up and Down opened the drop-down";
}

TEST_F(TextsAtHandTest, ASendPutsItsTextInFrontAndItOutlivesTheWindow) {
  // The third send repeats the first, so its text moves back to the front instead of standing in
  // the list twice.
  for (const char* text : {"Otvorené", "Prestávka 10 min", "Otvorené"}) SendTyped(QString::fromUtf8(text));
  EXPECT_EQ(Texts().History(), (QStringList{"Otvorené", "Prestávka 10 min"}));
  // Written once the send's handler is over, or as the window goes.
  EXPECT_TRUE(PumpUntil([this] { return QFile::exists(HistoryFile()); }));
  EXPECT_EQ(ReadFile(HistoryFile()), "Otvorené\nPrestávka 10 min\n");

  // The box holds the last text sent: Up passes over it.
  Key(Qt::Key_Up);
  EXPECT_EQ(Box(), "Prestávka 10 min");

  // The test runs no event loop between this and the teardown, so the teardown itself has to get
  // the new text into the file.
  form->RememberSent(QStringLiteral("From elsewhere"));
  form->Teardown();
  EXPECT_EQ(ReadFile(HistoryFile()), "From elsewhere\nOtvorené\nPrestávka 10 min\n");
}

// Another program's text, sent by the window as it holds the port, is a
// text sent like the user's own.
TEST_F(TextsAtHandTest, ATextHandedInIsRemembered) {
  // The holder is set up before the connect, and the test expects it to exist once the port is
  // open. The function given hands the port name back unchanged.
  form->SetUpHolder(dir_.filePath(QStringLiteral("run")).toStdString(), [](const QString& port) { return port; });
  Click(form->Button1);
  ASSERT_NE(form->Holder(), nullptr);
  HolderClient client(form->Holder()->Path());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("Zatvoren\xC3\xA9 o 5 min\n"));
  ASSERT_TRUE(PumpUntil([this] { return !Texts().History().isEmpty(); }));
  EXPECT_EQ(Texts().History(), QStringList{QStringLiteral("Zatvorené o 5 min")});
  EXPECT_EQ(client.Answer(), "ok");
  // The client's text came as UTF-8, with é as C3 A9, and leaves as windows-1250, with é as E9.
  // The line feed that ended the request is not part of the frame.
  EXPECT_EQ(LastFrame(), Frame("Zatvoren\xE9 o 5 min"));
  Key(Qt::Key_Up);
  EXPECT_EQ(Box(), "Zatvorené o 5 min");
}

TEST_F(TextsAtHandTest, NothingOfASendChanges) {
  Click(form->Button1);
  const auto send = [this] {
    // Cleared just before the click, so the connect's calls stay out of the comparison.
    fake.ClearLog();
    Click(form->Button2);
    return fake.Log();
  };
  const std::vector<std::string> with_texts = send();
  // The first window has connected on this fake, so it is torn down before the second one connects
  // there.
  form->Teardown();
  MakeWindow();  // no texts at hand
  Click(form->Button1);
  EXPECT_EQ(send(), with_texts);
  // Two logs that are wrong in the same way would still be equal, so the expected calls are
  // written out too.
  EXPECT_EQ(with_texts, (std::vector<std::string>{"Sleep(50)", "Write(6)", "Sleep(500)"}));
  EXPECT_EQ(form->Label2->text(), "odoslané");
}

TEST_F(TextsAtHandTest, AFailedWriteIsNotRemembered) {
  Click(form->Button1);
  // Scripted after the connect, so that it is the send's write that fails.
  fake.FailCall("Write", EIO);
  Click(form->Button2);
  EXPECT_EQ(TakeFailures().size(), 1U);
  EXPECT_TRUE(Texts().History().isEmpty());
}

TEST_F(TextsAtHandTest, AnEditMakesTheBoxsTextTheUsersOwnAgain) {
  SendTyped(QStringLiteral("A"));
  SendTyped(QStringLiteral("B"));
  form->Edit1->setText(QStringLiteral("draft"));
  Key(Qt::Key_Up);
  Key(Qt::Key_Up);
  ASSERT_EQ(Box(), "A");
  // The walk stands at "A", the oldest text, and the edit makes "Ax" a new draft. Up therefore
  // starts over at "B" instead of staying at the oldest, and Down gives back "Ax", not the earlier
  // "draft".
  TypeInBox(QStringLiteral("x"));
  CloseOffers();
  Key(Qt::Key_Up);
  EXPECT_EQ(Box(), "B");
  Key(Qt::Key_Down);
  EXPECT_EQ(Box(), "Ax");
}

TEST(OffersFor, BeginningFirstSavedFirstEachOnce) {
  // "Zatvorené" is in both lists and may be offered once, while "zatvorené" differs in case and
  // counts as a text of its own.
  const QStringList messages = {"Otvorené", "Zatvorené", "Pokladňa 2 zatvorená", "zatvorené"};
  const QStringList history = {"Zatvorené do 14:00", "Zatvorené", "Bude zatvorené"};
  struct Case {
    QString typed;
    int limit;
    QStringList offers;
  };
  // Matching ignores case. For "Zat" the saved texts that begin with it come first, then the sent
  // one, "Zatvorené do 14:00", then those that hold it further in, saved before sent. The limit
  // cuts the ordered list, so 2 leaves the first two. A text equal to what is typed is left out,
  // and an empty box gets no offers.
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
    SCOPED_TRACE(c.typed.toStdString() + " limit " + std::to_string(c.limit));
    EXPECT_EQ(OffersFor(c.typed, messages, history, c.limit), c.offers);
  }
}

TEST_F(TextsAtHandTest, TypingOffersSavedMessagesAndAChoiceGoesOut) {
  WriteFile(MessagesFile(), "# for every till\nOtvorené\nZatvorené\nPokladňa 2 zatvorená\n");
  // Puts a second text that begins with "Zat" into the history, so the offers below mix both
  // sources.
  SendTyped(QStringLiteral("Zatvorené o 5 min"));
  form->Edit1->clear();
  TypeInBox(QStringLiteral("Zat"));
  ASSERT_TRUE(Offers().IsOpen());
  // The saved beginning, then the sent beginning, then the saved text with a match inside.
  // "Otvorené" has no "zat" in it, and the comment line is not a message.
  EXPECT_EQ(Offers().Rows(), (QStringList{"Zatvorené", "Zatvorené o 5 min", "Pokladňa 2 zatvorená"}));
  EXPECT_EQ(Box(), "Zat") << "offers change nothing until one is chosen";

  // Moving to a row already puts its text in the box; Return then closes the drop-down and keeps
  // it.
  QTest::keyClick(Offers().List(), Qt::Key_Down);
  EXPECT_EQ(Box(), "Zatvorené");
  QTest::keyClick(Offers().List(), Qt::Key_Return);
  EXPECT_FALSE(Offers().IsOpen());
  EXPECT_EQ(Box(), "Zatvorené");
  Click(form->Button2);
  EXPECT_EQ(LastFrame(), Frame("Zatvoren\xE9"));

  // Escape takes the drop-down away and leaves what was typed.
  form->Edit1->clear();
  // Found in the middle of "Pokladňa", so a match inside a word is enough to open the drop-down.
  TypeInBox(QStringLiteral("kladň"));
  ASSERT_TRUE(Offers().IsOpen());
  QTest::keyClick(Offers().List(), Qt::Key_Escape);
  EXPECT_FALSE(Offers().IsOpen());
  EXPECT_EQ(Box(), "kladň");
}

TEST_F(TextsAtHandTest, AMessageIsOfferedAndPutInAsTheBoxWouldSendIt) {
  const QString long_line = QString(140, u'x');
  // The first line has a character that windows-1250 lacks, the second an e followed by a
  // combining accent and more text than the box takes.
  WriteFile(MessagesFile(),
            (QStringLiteral("Kava \u2615 hore\nCaf") + QStringLiteral("e\u0301 ") + long_line + u'\n').toUtf8());
  // The missing character becomes "?", and e with its accent becomes the single letter é. "Café "
  // and 140 x make 145 characters, cut to 128, which leaves 123 x.
  EXPECT_EQ(Texts().Messages(), (QStringList{"Kava ? hore", (QStringLiteral("Café ") + long_line).left(128)}));

  form->Edit1->clear();
  TypeInBox(QStringLiteral("Caf"));
  ASSERT_TRUE(Offers().IsOpen());
  EXPECT_EQ(Offers().Rows(), QStringList{(QStringLiteral("Café ") + long_line).left(128)});
  CloseOffers();

  // The caller owns the menu that MakeMenu returns, hence the unique_ptr. The message items are
  // named from 1, so Message1 is the file's first message.
  std::unique_ptr<QMenu> menu(Texts().MakeMenu());
  Trigger(*menu, QStringLiteral("Message1"));
  EXPECT_EQ(Box(), "Kava ? hore");
  Click(form->Button1);
  Click(form->Button2);
  EXPECT_EQ(LastFrame(), Frame("Kava ? hore"));
}

TEST_F(TextsAtHandTest, TheMenuSavesTheBoxsTextAndListsTheMessages) {
  WriteFile(MessagesFile(), "# for every till\nOtvorené\nA & B\n");
  form->Edit1->setText(QStringLiteral("Zatvorené"));
  {
    std::unique_ptr<QMenu> menu(Texts().MakeMenu());
    // In a menu text one & marks the shortcut letter, so an & within a message is doubled to be
    // shown as itself.
    EXPECT_EQ(TextItems(*menu), (QStringList{"Uložiť &správu", "[Uložené správy]", "&1  Otvorené", "&2  A && B"}));
    Trigger(*menu, QStringLiteral("SaveMessage"));
  }
  EXPECT_TRUE(TakeFailures().empty());
  // The new message goes to the end, and the comment line and the older messages stay as they
  // were.
  EXPECT_EQ(ReadFile(MessagesFile()), "# for every till\nOtvorené\nA & B\nZatvorené\n");
  {
    // A menu made afresh has to list the message that the first one saved.
    std::unique_ptr<QMenu> menu(Texts().MakeMenu());
    EXPECT_EQ(TextItems(*menu).last(), "&3  Zatvorené");
    // Saved already: nothing is written twice.
    Trigger(*menu, QStringLiteral("SaveMessage"));
    Trigger(*menu, QStringLiteral("Message2"));
  }
  EXPECT_EQ(ReadFile(MessagesFile()), "# for every till\nOtvorené\nA & B\nZatvorené\n");
  // The box gets the message itself, with one &, not the doubled form of the menu item.
  EXPECT_EQ(Box(), "A & B");

  form->Edit1->setText(QStringLiteral("   "));
  std::unique_ptr<QMenu> menu(Texts().MakeMenu());
  EXPECT_EQ(TextItems(*menu).first(), "Uložiť &správu (off)") << "a blank text is no message";
}

TEST_F(TextsAtHandTest, TheMenuListsTwentyMessagesAndSaysWhereTheRestAre) {
  QByteArray lines;
  for (int i = 1; i <= 25; ++i) lines += "message " + QByteArray::number(i) + '\n';
  WriteFile(MessagesFile(), lines);
  std::unique_ptr<QMenu> menu(Texts().MakeMenu());
  const QStringList items = TextItems(*menu);
  // The save item, the heading, the listed messages and one closing line about the rest.
  ASSERT_EQ(items.size(), 2 + window::kMenuMessages + 1);
  EXPECT_EQ(items.at(2), "&1  message 1");
  // Index 11 is the tenth message, as two items stand before the first. From 10 on the number has
  // no shortcut mark.
  EXPECT_EQ(items.at(11), "10  message 10");
  // 25 messages less the 20 listed leave 5.
  EXPECT_EQ(items.last(), "… ďalšie správy (5) nájdete písaním do poľa (off)");

  // A file with nothing but a comment counts as no messages, and one disabled line says so.
  WriteFile(MessagesFile(), "# nothing yet\n");
  menu.reset(Texts().MakeMenu());
  EXPECT_EQ(TextItems(*menu).last(), "žiadne (v súbore messages.txt) (off)");
}

TEST_F(TextsAtHandTest, TheBoxsOwnMenuRequestPopsTheMenuUp) {
  const QPoint at = form->Edit1->rect().center();
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, form->Edit1->mapToGlobal(at));
  // sendEvent delivers the request before it returns, so the event can live on the stack; the menu
  // itself may come up later, hence the wait.
  QApplication::sendEvent(form->Edit1, &request);
  ASSERT_TRUE(PumpUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("SaveMessage")), nullptr);
  // With no messages saved the window adds just a few items, so a count above four shows that Qt's
  // are still there.
  EXPECT_GT(menu->actions().size(), 4) << "Qt's own items went";
  menu->close();
}

TEST_F(TextsAtHandTest, WhatCannotBeSavedIsAFailureThatSaysWhy) {
  struct Case {
    const char* what;
    QByteArray file;  // messages.txt before
    QFile::Permissions permissions;
    QString text;
    QString failure;
  };
  const QFile::Permissions writable = QFile::ReadOwner | QFile::WriteOwner;
  const QString file = MessagesFile();
  // Each case has a cause of its own: a text that would read back as a comment, one that would
  // become two messages, a file whose lone E9 byte is not valid UTF-8, and a file without write
  // permission.
  const std::vector<Case> table = {
      {"a comment", "Otvorené\n", writable, QStringLiteral("#1 zľava"),
       QStringLiteral("Správu nemožno uložiť: správa nemôže začínať znakom # (v súbore %1 by bola komentárom)")
           .arg(file)},
      {"two lines", "Otvorené\n", writable, QStringLiteral("a\nb"),
       QStringLiteral("Správu nemožno uložiť: správa musí byť jeden riadok.")},
      {"a broken file", "Otvoren\xE9\n", writable, QStringLiteral("Zatvorené"),
       QStringLiteral("Správu nemožno uložiť: %1 nie je v kódovaní UTF-8.").arg(file)},
      {"a read-only file", "Otvorené\n", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther,
       QStringLiteral("Zatvorené"),
       QStringLiteral("Správu nemožno uložiť: %1 sa nedá zapísať: Permission denied.").arg(file)},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // Makes the file writable again, so a read-only case may stand anywhere in the table. In the
    // first round there is no file yet, so the result is not checked.
    QFile::setPermissions(file, writable);
    WriteFile(file, c.file);
    // Set after the content is written, since WriteFile could not open a read-only file.
    ASSERT_TRUE(QFile::setPermissions(file, c.permissions));
    form->Edit1->setText(c.text);
    Texts().SaveBoxText();
    EXPECT_EQ(TakeFailures(), std::vector<std::string>{c.failure.toStdString()});
    // A refused save must leave the file byte for byte as it was, the broken one included.
    EXPECT_EQ(ReadFile(file), c.file);
  }
}

TEST_F(TextsAtHandTest, FilesThatCannotBeUsedAreLikeNoFiles) {
  // The unusable files have to be in place before the texts are set up, so the test starts again
  // with a new window.
  form->Teardown();
  MakeWindow();
  // A directory can be neither read nor written as a text file, so both loading and saving the
  // history fail.
  ASSERT_TRUE(QDir().mkpath(HistoryFile()));  // a directory in its place
  WriteFile(MessagesFile(), "Otvorené\n");
  // Extends the file to 10 MiB. Its first line is still a good message, yet none is expected from
  // a file this large.
  ASSERT_TRUE(QFile::resize(MessagesFile(), qint64{10} * 1024 * 1024));
  SetUpTexts();
  EXPECT_TRUE(Texts().History().isEmpty());
  EXPECT_TRUE(Texts().Messages().isEmpty());
  Key(Qt::Key_Up);
  // With no history Up has nowhere to go, so the box keeps the text it started with.
  EXPECT_EQ(Box(), "Text");
  SendTyped(QStringLiteral("Otv"));
  EXPECT_EQ(LastFrame(), Frame("Otv"));
  // Not written, held in memory all the same, and no box about it.
  QApplication::processEvents();
  EXPECT_EQ(Texts().History(), QStringList{"Otv"});
  EXPECT_TRUE(TakeFailures().empty());
  EXPECT_TRUE(QFileInfo(HistoryFile()).isDir());
}

TEST_F(TextsAtHandTest, AnEditOfTheMessagesIsSeenWhileTheWindowRuns) {
  // Asks once while there is no file, so the test also shows that this first empty answer is not
  // kept.
  EXPECT_TRUE(Texts().Messages().isEmpty());
  WriteFile(MessagesFile(), "Otvorené\n");
  form->Edit1->clear();
  TypeInBox(QStringLiteral("Otv"));
  EXPECT_EQ(Offers().Rows(), QStringList{"Otvorené"});
}

}  // namespace
}  // namespace kalimbor::testing
