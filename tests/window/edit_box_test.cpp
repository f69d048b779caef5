// What Qt's edit box holds is what is sent, to the character: text in
// normalization form C, "?" for what the code page cannot hold, and a limit
// of 128 counted in what the box finally holds, one byte of the frame each;
// each edit typed or pasted, and what it changed, as the model hears it.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

#include <array>

#include "base/utf16.h"
#include "display/display_text.h"
#include "support/window_fixture.h"

namespace kalimbor::testing {
namespace {

using window::TEdit;

class EditTextTest : public WindowFixture {
 protected:
  // Pastes `utf8` in place of whatever the box holds.
  void PasteOver(const char* utf8) {
    window->Edit1->selectAll();
    Paste(QString::fromUtf8(utf8));
  }
  void Paste(const QString& text) {
    QApplication::clipboard()->setText(text);
    window->Edit1->paste();
  }
  // The frame a send writes now, on the connected fake.
  std::string SentFrame() {
    if (!Port().Connected()) Click(window->Button1);
    Click(window->Button2);
    const std::vector<FakeComm::Write> writes = fake.Writes();
    return writes.empty() ? std::string("nothing sent") : writes.back().bytes;
  }
};

// The text as the 8-bit box delivers it: windows-1250 bytes.
std::string AnsiText(const TEdit* edit) { return display::DisplayBytes(base::Utf16FromUtf8(edit->Text())); }

std::string Frame(std::initializer_list<unsigned char> text) {
  std::string frame(1, '\x00');
  for (const unsigned char byte : text) frame.push_back(static_cast<char>(byte));
  frame.push_back('\xFF');
  return frame;
}

// Each Slovak letter, pasted or typed decomposed (the base letter, then its
// combining mark), is the one letter, and goes out as its one byte.
TEST_F(EditTextTest, DecomposedSlovakLettersAreTheLettersTheyLookLike) {
  struct Letter {
    const char* composed;
    const char* decomposed;
    unsigned char byte;
  };
  const auto letters = std::to_array<Letter>({
      {"ľ", "l\u030C", 0xBE},
      {"š", "s\u030C", 0x9A},
      {"č", "c\u030C", 0xE8},
      {"ť", "t\u030C", 0x9D},
      {"ž", "z\u030C", 0x9E},
      {"ý", "y\u0301", 0xFD},
      {"á", "a\u0301", 0xE1},
      {"í", "i\u0301", 0xED},
      {"é", "e\u0301", 0xE9},
      {"ú", "u\u0301", 0xFA},
      {"ä", "a\u0308", 0xE4},
      {"ô", "o\u0302", 0xF4},
      {"ň", "n\u030C", 0xF2},
      {"ď", "d\u030C", 0xEF},
      {"ĺ", "l\u0301", 0xE5},
      {"ŕ", "r\u0301", 0xE0},
  });
  for (const Letter& letter : letters) {
    SCOPED_TRACE(letter.composed);
    for (const char* form_entered : {letter.composed, letter.decomposed}) {
      PasteOver(form_entered);
      EXPECT_EQ(window->Edit1->text(), QString::fromUtf8(letter.composed)) << "pasted";
      EXPECT_EQ(AnsiText(window->Edit1), std::string(1, static_cast<char>(letter.byte)));
      window->Edit1->clear();
      Type(window->Edit1, QString::fromUtf8(form_entered));
      EXPECT_EQ(window->Edit1->text(), QString::fromUtf8(letter.composed)) << "typed";
    }
  }
  PasteOver("Dobry\u0301 den\u030C");
  EXPECT_EQ(SentFrame(), Frame({0x44, 0x6F, 0x62, 0x72, 0xFD, 0x20, 0x64, 0x65, 0xF2}));
}

// What form C cannot compose, or composes into a letter the code page does
// not hold, still becomes "?".
TEST_F(EditTextTest, MarksWithoutAComposedLetterInThePageBecomeQuestionMarks) {
  struct Case {
    const char* entered;
    const char* held;
    const char* bytes;
  };
  for (const Case& c : {Case{"q\u0301", "q?", "q?"}, Case{"a\u0323", "?", "?"}, Case{"\u0301e", "?e", "?e"},
                        Case{"e\u0301\u0301", "é?", "\xE9?"}, Case{"\u1E9Bx", "?x", "?x"}}) {
    SCOPED_TRACE(c.entered);
    PasteOver(c.entered);
    EXPECT_EQ(window->Edit1->text(), QString::fromUtf8(c.held));
    EXPECT_EQ(AnsiText(window->Edit1), c.bytes);
  }
}

// The limit counts what the box holds once the text is normalized and
// replaced: 128 pasted emoji are 128 "?", a frame of 130 bytes.
TEST_F(EditTextTest, LimitCountsTheCharactersTheBoxHolds) {
  const QString emoji = QString::fromUtf8("😀");
  PasteOver(emoji.repeated(128).toUtf8().constData());
  EXPECT_EQ(window->Edit1->text(), QString(128, QLatin1Char('?')));
  EXPECT_EQ(SentFrame().size(), 130U);

  // A long mixed paste keeps its first 128 characters as the box holds
  // them: decomposed letters count one each, so do the emoji.
  const QString mixed = QString::fromUtf8("s\u030C").repeated(100) + emoji.repeated(100) + QStringLiteral("abc");
  PasteOver(mixed.toUtf8().constData());
  EXPECT_EQ(window->Edit1->text(), QString::fromUtf8("š").repeated(100) + QString(28, QLatin1Char('?')));
  EXPECT_EQ(AnsiText(window->Edit1).size(), 128U);
}

// An insertion is cut to the room left; with none left it is refused and
// no change is reported.
TEST_F(EditTextTest, InsertionIsCutToTheRoomLeftOrRefused) {
  TEdit* edit = window->Edit1;
  PasteOver(QString(126, QLatin1Char('a')).toUtf8().constData());
  edit->setCursorPosition(10);
  Paste(QString::fromUtf8("XYZ😀"));
  EXPECT_EQ(edit->text(), QString(10, QLatin1Char('a')) + "XY" + QString(116, QLatin1Char('a')));
  EXPECT_EQ(edit->cursorPosition(), 12) << "behind what went in";

  window->Label2->SetCaption("odoslané");
  const QSignalSpy changes(edit, &TEdit::Change);
  Paste(QStringLiteral("more"));
  QTest::keyClick(edit, 'b');
  EXPECT_EQ(edit->text().size(), 128);
  EXPECT_EQ(edit->text().mid(10, 2), "XY");
  EXPECT_EQ(changes.count(), 0) << "nothing went in, so nothing changed";
  EXPECT_EQ(window->Label2->text(), "odoslané");

  // Replacing a selection frees its room.
  edit->setSelection(0, 3);
  Paste(QString::fromUtf8("é😀e\u0301Q"));
  EXPECT_EQ(edit->text().left(4), QString::fromUtf8("é?éa"));
  EXPECT_EQ(edit->text().size(), 128);
}

// What is cut is what went in at the cursor, even where it looks like its
// neighbours; the text around it stays as it was.
TEST_F(EditTextTest, CutFollowsTheCursorWhateverTheNeighboursLookLike) {
  struct Case {
    const char* name;
    QString before;
    int cursor;
    QString pasted;
    QString after;
    int cursor_after;
  };
  const QString c125(125, QLatin1Char('c'));
  for (const Case& c :
       {Case{"at the start, like the head", "ab" + c125, 0, "abX", "a" + QStringLiteral("ab") + c125, 1},
        Case{"at the end, like the tail", c125 + "ab", 125, "abZ", c125 + "a" + "ab", 126},
        Case{"in the middle, like the tail", c125.left(60) + "ab" + c125.left(65), 61, "bbb",
             c125.left(60) + "abb" + c125.left(65), 62}}) {
    SCOPED_TRACE(c.name);
    window->Edit1->setText(c.before);
    window->Edit1->setCursorPosition(c.cursor);
    Paste(c.pasted);
    EXPECT_EQ(window->Edit1->text().toStdString(), c.after.toStdString());
    EXPECT_EQ(window->Edit1->cursorPosition(), c.cursor_after);
  }
}

// Text set as a whole (as assistive technology inserts it) keeps the limit
// too, and a typed character that finds no room leaves the undo history.
TEST_F(EditTextTest, LimitHoldsForTextSetWholeAndRefusedTypingKeepsUndo) {
  TEdit* edit = window->Edit1;
  edit->setText(QString(129, QLatin1Char('a')));
  EXPECT_EQ(edit->text().size(), 128);
  QTest::keyClick(edit, 'b');
  EXPECT_EQ(edit->text(), QString(128, QLatin1Char('a')));
  EXPECT_EQ(AnsiText(edit).size(), 128U);

  edit->clear();
  QTest::keyClicks(edit, QString(128, QLatin1Char('x')));
  QTest::keyClick(edit, 'y');
  EXPECT_EQ(edit->text(), QString(128, QLatin1Char('x')));
  EXPECT_TRUE(edit->isUndoAvailable()) << "the refused character took the undo history";
}

// Whenever an edit changes what was typed or pasted, a note by the box says
// what, in the window's words, for the eye and for assistive technology;
// the next edit takes it away, and the status label's texts stay its own.
TEST_F(EditTextTest, ANoteSaysWhatAnEditChanged) {
  TEdit* edit = window->Edit1;
  const auto note = [this] { return window->Label4->text().toStdString(); };
  const std::string limit = "Displej zobrazí najviac 128 znakov.";
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"a paste cut at the limit", [this] { PasteOver(std::string(200, 'a').c_str()); }, limit},
      {"a keystroke refused at the limit", [edit] { QTest::keyClick(edit, 'b'); }, limit},
      {"a plain edit", [edit] { QTest::keyClick(edit, Qt::Key_Backspace); }, ""},
      {"a paste with no room left", [this] { Paste(QStringLiteral("cd")); }, limit},
      {"a character the display cannot show", [this] { PasteOver("Ma\u00F1ana"); },
       "„ñ“ displej nezobrazí, pošle sa „?“."},
      {"a letter the box joins: no note", [this] { PasteOver("e\u0301"); }, ""},
      {"several, and a mark with no letter", [this] { PasteOver("\u00F1 😀 a\u0308\u0303"); },
       "„ñ“, „😀“, „◌̃“ displej nezobrazí, pošlú sa ako „?“."},
      {"a question mark typed is no note", [this] { PasteOver("?"); }, ""},
      {"cut and changed at once", [this] { PasteOver((std::string(127, 'x') + "\u00F1\u00F1").c_str()); },
       limit + " „ñ“ displej nezobrazí, pošle sa „?“."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    EXPECT_EQ(note(), c.note);
    EXPECT_EQ(edit->accessibleDescription().toStdString(), c.note);
    EXPECT_EQ(window->Label2->text(), "stav");
  }
}

}  // namespace
}  // namespace kalimbor::testing
