// The edit box's texts at hand as Qt's box shows them: Up and Down typed
// without opening the drop-down, the drop-down of offers opened, chosen
// from and closed with the keyboard, and the context menu as Qt's menu,
// popped up by the box's own request.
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

#include "form/texts_at_hand.h"
#include "support/window_fixture.h"

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kalimbor::testing {
namespace {

// windows-1250 frames of the texts the tests send.
std::string Frame(const QByteArray& cp1250) {
  std::string frame(1, '\x00');
  frame.append(cp1250.constData(), static_cast<std::size_t>(cp1250.size()));
  frame.push_back('\xFF');
  return frame;
}

class TextsAtHandTest : public WindowFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    WindowFixture::SetUp();
    SetUpTexts();
  }

  void SetUpTexts() {
    window->Model().SetUpTexts(dir_.filePath(QStringLiteral("kalimbor/history.txt")).toStdString(),
                               MessagesFile().toStdString());
    window->Edit1->setFocus();
  }
  // The next run of the program: a new window on the same files.
  void Restart() {
    MakeWindow();
    SetUpTexts();
  }

  [[nodiscard]] QString MessagesFile() const { return dir_.filePath(QStringLiteral("kalimbor/messages.txt")); }
  [[nodiscard]] QString HistoryFile() const { return dir_.filePath(QStringLiteral("kalimbor/history.txt")); }
  void WriteFile(const QString& path, const QByteArray& bytes) const {
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("kalimbor"))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
  }

  // Sends `text` as a user would: typed over what the box holds, then
  // "Odošli" (connected first when needed).
  void SendTyped(const QString& text) {
    if (!Port().Connected()) Click(window->Button1);
    window->Edit1->selectAll();
    QTest::keyClick(window->Edit1, Qt::Key_Delete);
    TypeInBox(text);
    CloseOffers();
    Click(window->Button2);
  }
  // Types into the box as a user does, who has it focused: the drop-down
  // takes its choice to the box that has the focus.
  void TypeInBox(const QString& text) {
    window->Edit1->setFocus();
    Type(window->Edit1, text);
  }
  void CloseOffers() {
    if (window->Edit1->OffersOpen()) QTest::keyClick(window->Edit1->OfferList(), Qt::Key_Escape);
  }
  void Key(Qt::Key key) {
    window->Edit1->setFocus();
    QTest::keyClick(window->Edit1, key);
  }
  [[nodiscard]] QString Box() const { return window->Edit1->text(); }

  std::string LastFrame() {
    const std::vector<FakeComm::Write> writes = fake.Writes();
    return writes.empty() ? std::string("nothing sent") : writes.back().bytes;
  }
  // The menu's items after Qt's own, as the user reads them.
  static QStringList TextItems(QMenu& menu) {
    QStringList items;
    bool ours = false;
    for (const QAction* action : menu.actions()) {
      if (action->objectName() == QStringLiteral("SaveMessage")) ours = true;
      if (!ours) continue;
      QString item = action->isSeparator() ? QStringLiteral("[") + action->text() + u']' : action->text();
      if (!action->isEnabled()) item += QStringLiteral(" (off)");
      items << item;
    }
    return items;
  }
  void Trigger(QMenu& menu, const QString& name) {
    auto* action = menu.findChild<QAction*>(name);
    ASSERT_NE(action, nullptr) << name.toStdString();
    action->trigger();
  }

  QTemporaryDir dir_;
};

TEST_F(TextsAtHandTest, UpAndDownWalkTheTextsSentAsAShellDoes) {
  SendTyped(QStringLiteral("A"));
  SendTyped(QStringLiteral("B"));
  Restart();
  window->Edit1->selectAll();
  TypeInBox(QStringLiteral("môj text"));
  ASSERT_FALSE(window->Edit1->OffersOpen());
  struct Step {
    Qt::Key key;
    QString box;
  };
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
    EXPECT_EQ(window->Label2->text(), "stav");
  }
  EXPECT_FALSE(window->Edit1->OffersOpen()) << "Up and Down opened the drop-down";
}

TEST_F(TextsAtHandTest, TypingOffersSavedMessagesAndAChoiceGoesOut) {
  WriteFile(MessagesFile(), "# for every till\nOtvorené\nZatvorené\nPokladňa 2 zatvorená\n");
  SendTyped(QStringLiteral("Zatvorené o 5 min"));
  window->Edit1->clear();
  TypeInBox(QStringLiteral("Zat"));
  ASSERT_TRUE(window->Edit1->OffersOpen());
  EXPECT_EQ(window->Edit1->OfferRows(), (QStringList{"Zatvorené", "Zatvorené o 5 min", "Pokladňa 2 zatvorená"}));
  EXPECT_EQ(Box(), "Zat") << "offers change nothing until one is chosen";

  QTest::keyClick(window->Edit1->OfferList(), Qt::Key_Down);
  EXPECT_EQ(Box(), "Zatvorené");
  QTest::keyClick(window->Edit1->OfferList(), Qt::Key_Return);
  EXPECT_FALSE(window->Edit1->OffersOpen());
  EXPECT_EQ(Box(), "Zatvorené");
  Click(window->Button2);
  EXPECT_EQ(LastFrame(), Frame("Zatvoren\xE9"));

  // Escape takes the drop-down away and leaves what was typed.
  window->Edit1->clear();
  TypeInBox(QStringLiteral("kladň"));
  ASSERT_TRUE(window->Edit1->OffersOpen());
  QTest::keyClick(window->Edit1->OfferList(), Qt::Key_Escape);
  EXPECT_FALSE(window->Edit1->OffersOpen());
  EXPECT_EQ(Box(), "kladň");
}

TEST_F(TextsAtHandTest, TheMenuSavesTheBoxsTextAndListsTheMessages) {
  WriteFile(MessagesFile(), "# for every till\nOtvorené\nA & B\n");
  window->Edit1->setText(QStringLiteral("Zatvorené"));
  {
    std::unique_ptr<QMenu> menu(window->Edit1->MakeMenu());
    EXPECT_EQ(TextItems(*menu), (QStringList{"Uložiť &správu", "[Uložené správy]", "&1  Otvorené", "&2  A && B"}));
    Trigger(*menu, QStringLiteral("SaveMessage"));
  }
  EXPECT_TRUE(TakeFailures().empty());
  EXPECT_EQ(ReadFile(MessagesFile()), "# for every till\nOtvorené\nA & B\nZatvorené\n");
  {
    std::unique_ptr<QMenu> menu(window->Edit1->MakeMenu());
    EXPECT_EQ(TextItems(*menu).last(), "&3  Zatvorené");
    // Saved already: nothing is written twice.
    Trigger(*menu, QStringLiteral("SaveMessage"));
    Trigger(*menu, QStringLiteral("Message2"));
  }
  EXPECT_EQ(ReadFile(MessagesFile()), "# for every till\nOtvorené\nA & B\nZatvorené\n");
  EXPECT_EQ(Box(), "A & B");

  window->Edit1->setText(QStringLiteral("   "));
  std::unique_ptr<QMenu> menu(window->Edit1->MakeMenu());
  EXPECT_EQ(TextItems(*menu).first(), "Uložiť &správu (off)") << "a blank text is no message";
}

TEST_F(TextsAtHandTest, TheBoxsOwnMenuRequestPopsTheMenuUp) {
  const QPoint at = window->Edit1->rect().center();
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, window->Edit1->mapToGlobal(at));
  QApplication::sendEvent(window->Edit1, &request);
  ASSERT_TRUE(PumpUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("SaveMessage")), nullptr);
  EXPECT_GT(menu->actions().size(), 4) << "Qt's own items went";
  menu->close();
}

// Without the texts at hand the box's menu is Qt's own alone.
TEST_F(TextsAtHandTest, ThePlainBoxHasQtsOwnMenu) {
  MakeWindow();
  std::unique_ptr<QMenu> menu(window->Edit1->MakeMenu());
  EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("SaveMessage")), nullptr);
  EXPECT_EQ(window->Edit1->contextMenuPolicy(), Qt::DefaultContextMenu);
  EXPECT_EQ(window->Edit1->completer(), nullptr);
}

}  // namespace
}  // namespace kalimbor::testing
