// The main window's widgets as declared and scaled, and how they take the
// keyboard and the focus: what only Qt shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "form/form1_declaration.h"
#include "support/window_fixture.h"

namespace kalimbor::testing {
namespace {

using window::TComboBox;
using window::TEdit;
using window::TLabel;

// Adds nothing to WindowFixture but a suite name. GoogleTest makes a new fixture object for each
// TEST_F, so what one test types, focuses or connects does not reach the next. The scaling and
// declaration tests further down use plain TEST because each calls Build itself, with its own
// scale or declaration.
class WindowTest : public WindowFixture {};

TEST_F(WindowTest, WindowAsDeclared) {
  EXPECT_EQ(window->windowTitle(), "Kalimbor");
  EXPECT_EQ(window->objectName(), "Form1");
  // The offscreen platform draws no frame, so outer and client size agree.
  EXPECT_EQ(window->frameGeometry(), QRect(311, 83, 870, 136));
  EXPECT_EQ(window->font().family(), "MS Sans Serif");
  EXPECT_EQ(window->font().pixelSize(), 11);
  EXPECT_FALSE(window->font().bold());
  // Window and button face share one palette colour, whatever it is; the test fixes the match and
  // not the value.
  EXPECT_EQ(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
}

// Widgets are looked up by object name, so a renamed control fails here as well as a moved one.
// Labels stay out of the table because their size follows from their text and font and cannot be
// given as a fixed rectangle.
TEST_F(WindowTest, ControlsAsDeclared) {
  struct Expected {
    const char* name;
    QRect geometry;
    QString text;
    bool enabled;
    Qt::FocusPolicy focus;
  };
  const std::vector<Expected> table = {
      {"ComLed1", {224, 60, 25, 25}, "", true, Qt::NoFocus},
      {"ComLed2", {248, 64, 25, 17}, "", true, Qt::NoFocus},
      {"Button1", {296, 60, 75, 25}, "Pripoj", true, Qt::StrongFocus},
      {"Button2", {760, 60, 75, 25}, "Odošli", false, Qt::StrongFocus},
      {"Edit1", {144, 24, 689, 21}, "Text", true, Qt::StrongFocus},
      {"ComboBox1", {144, 62, 65, 21}, "COM1", true, Qt::StrongFocus},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    auto* widget = Find<QWidget>(e.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), e.geometry);
    EXPECT_EQ(widget->isEnabled(), e.enabled);
    // Only the Tab bit is compared: StrongFocus leaves it set and NoFocus leaves 0. A widget that
    // also takes focus from the wheel therefore still passes.
    EXPECT_EQ(widget->focusPolicy() & Qt::TabFocus, e.focus & Qt::TabFocus);
    EXPECT_EQ(widget->font().pixelSize(), 11);
    // The text is read through whichever of the three classes fits. For a widget that is none of
    // them, the table's text is not compared at all.
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), e.text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_EQ(edit->text(), e.text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      EXPECT_EQ(combo->currentText(), e.text);
    }
  }

  // Labels keep their place and take the size of their text.
  auto* label1 = Find<TLabel>("Label1");
  auto* label2 = Find<TLabel>("Label2");
  // Must come before the lines below, which dereference both pointers; a failed ASSERT returns
  // from the test.
  ASSERT_TRUE(label1 && label2);
  EXPECT_EQ(label1->pos(), QPoint(24, 26));
  EXPECT_EQ(label1->text(), "Editovanie textu:");
  EXPECT_TRUE(label1->font().bold());
  EXPECT_EQ(label1->font().pixelSize(), 13);
  EXPECT_EQ(label1->size(), label1->sizeHint());
  EXPECT_EQ(label2->pos(), QPoint(704, 64));
  EXPECT_EQ(label2->text(), "stav");
  EXPECT_EQ(label2->size(), label2->sizeHint());
  EXPECT_EQ(label1->focusPolicy(), Qt::NoFocus);

  EXPECT_EQ(window->Edit1->MaxLength(), 128);
  EXPECT_EQ(window->ComboBox1->Items(), (QStringList{"COM1", "COM2"}));
  EXPECT_EQ(window->ComboBox1->ItemIndex(), 0);
  EXPECT_TRUE(window->ComboBox1->isEditable());
  EXPECT_EQ(window->ComLed1->Kind(), form::TLedKind::lkYellowLight);
  EXPECT_EQ(window->ComLed2->Kind(), form::TLedKind::lkGreenLight);
  // Each widget is the view of the model's control of its name.
  EXPECT_EQ(window->Model().Button1, window->Button1);
  EXPECT_EQ(window->Model().Edit1, window->Edit1);
  EXPECT_EQ(window->Model().ComboBox1, window->ComboBox1);
  EXPECT_EQ(window->Model().Label3, window->Label3);
  EXPECT_EQ(window->Model().ComLed1->View(), window->ComLed1);
  EXPECT_EQ(window->Model().ComLed2->View(), window->ComLed2);
  EXPECT_EQ(window->ComLed1->Lamp(), window->Model().ComLed1);
  EXPECT_FALSE(window->ComLed1->Lit());
  EXPECT_TRUE(fake.Log().empty()) << "building the window touches no port";
}

// Focus starts on Button1. With Button2 disabled the ring is Button1, Edit1, ComboBox1 and back to
// Button1; once enabled, Button2 comes between Button1 and Edit1.
TEST_F(WindowTest, TabOrderSkipsTheDisabledSendButton) {
  EXPECT_EQ(FocusName(), "Button1");
  const std::vector<std::string> forward = {"Edit1", "ComboBox1", "Button1", "Edit1"};
  for (const std::string& next : forward) {
    // The focus widget is asked for anew on each turn, since the Tab before has moved it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusName(), next);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(FocusName(), "Button1");

  window->Button2->SetEnabled(true);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "Button2");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "Edit1");
  EXPECT_EQ(window->Edit1->selectedText(), "Text") << "keyboard focus selects all";
}

// Each key that clicks toggles the port, so the three alternate: Return connects, Space
// disconnects, keypad Enter connects again. Escape is tried first, while the log is still empty,
// so that any click it caused would show. The caption after disconnecting is "Pripojiť", which
// differs from the "Pripoj" the window starts with.
TEST_F(WindowTest, EnterAndSpaceClickTheFocusedButtonEscapeDoesNothing) {
  QTest::keyClick(window->Button1, Qt::Key_Escape);
  EXPECT_TRUE(fake.Log().empty());

  QTest::keyClick(window->Button1, Qt::Key_Return);
  EXPECT_TRUE(Port().Connected());
  EXPECT_EQ(window->Button1->text(), "Odpojiť");

  QTest::keyClick(window->Button1, Qt::Key_Space);
  EXPECT_FALSE(Port().Connected());
  EXPECT_EQ(window->Button1->text(), "Pripojiť");

  // The keypad's key is Key_Enter, a different code from the main keyboard's Key_Return, so it
  // needs its own check.
  QTest::keyClick(window->Button1, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(Port().Connected());
}

TEST_F(WindowTest, EnterInTheEditAndTheComboBoxDoesNothing) {
  const QSignalSpy combo_changes(window->ComboBox1, &TComboBox::Change);
  window->Edit1->setFocus();
  QTest::keyClick(window->Edit1, Qt::Key_Return);
  window->ComboBox1->setFocus();
  window->ComboBox1->lineEdit()->selectAll();
  // Text that names an item while none is selected: Enter must not pick it.
  QTest::keyClicks(window->ComboBox1, "COM12");
  // Typing "COM12" ends on a text that names no item, which leaves none selected. Backspace then
  // shortens it to "COM1" without completing or selecting, which gives the state wanted: an item's
  // exact text with index -1.
  QTest::keyClick(window->ComboBox1, Qt::Key_Backspace);
  ASSERT_EQ(window->ComboBox1->currentText(), "COM1");
  ASSERT_EQ(window->ComboBox1->ItemIndex(), -1);
  // Typing has already reported changes, so the count is taken here and only what Enter, Escape
  // and leaving the field add would fail the test.
  const qsizetype changes = combo_changes.count();
  QTest::keyClick(window->ComboBox1, Qt::Key_Return);
  QTest::keyClick(window->ComboBox1, Qt::Key_Escape);
  window->Edit1->setFocus();  // leaving the field picks nothing either
  EXPECT_EQ(combo_changes.count(), changes);
  EXPECT_EQ(window->ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(window->ComboBox1->count(), 2) << "no item was added";
  EXPECT_TRUE(fake.Log().empty());
  EXPECT_EQ(window->Label2->text(), "stav");
}

// Type-ahead: a change is reported only when another item gets selected;
// a character that matches nothing, and Backspace, leave none selected.
TEST_F(WindowTest, ComboBoxCompletion) {
  TComboBox* combo = window->ComboBox1;
  const QSignalSpy changes(combo, &TComboBox::Change);
  combo->setFocus();
  combo->lineEdit()->selectAll();
  // One key and the state after it. `highlighted` is the completed rest of the text, which the
  // next key replaces: after 'M' the box holds "COM1" with "1" selected, so '2' gives "COM2",
  // index 1 and the first change. 'x' then matches nothing: index -1, a second change and an empty
  // port name. `changes` is a running total, not a count per step.
  struct Step {
    QChar key;
    QString text;
    QString highlighted;
    int index;
    qsizetype changes;
    std::string port;
  };
  const std::vector<Step> steps = {
      {'C', "COM1", "OM1", 0, 0, "COM1"}, {'O', "COM1", "M1", 0, 0, "COM1"}, {'M', "COM1", "1", 0, 0, "COM1"},
      {'2', "COM2", "", 1, 1, "COM2"},    {'x', "COM2x", "", -1, 2, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key.toLatin1());
    QTest::keyClick(combo, step.key.toLatin1());
    EXPECT_EQ(combo->currentText(), step.text);
    EXPECT_EQ(combo->lineEdit()->selectedText(), step.highlighted);
    EXPECT_EQ(combo->ItemIndex(), step.index);
    EXPECT_EQ(changes.count(), step.changes);
    EXPECT_EQ(Port().Port(), step.port);
  }
  // Typed in lower case, completed as typed.
  combo->lineEdit()->selectAll();
  // Matching ignores case but keeps the letter typed: 'c' gives "cOM1", while the port takes the
  // item's own spelling, "COM1".
  QTest::keyClick(combo, 'c');
  EXPECT_EQ(combo->currentText(), "cOM1");
  EXPECT_EQ(Port().Port(), "COM1");

  // Backspace removes the highlighted "OM1" and completes nothing again, so "c" is left with no
  // item selected and no port name.
  QTest::keyClick(combo, Qt::Key_Backspace);
  EXPECT_EQ(combo->currentText(), "c");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(Port().Port(), "");
  const qsizetype before = changes.count();
  QTest::keyClick(combo, Qt::Key_Backspace);
  EXPECT_EQ(changes.count(), before + 1) << "Backspace is a change even with none selected";
}

TEST_F(WindowTest, PickingFromTheListSelectsTheItem) {
  window->ComboBox1->setCurrentIndex(1);
  // Qt sends activated() for a user's choice and not for setCurrentIndex(), so the test emits it
  // by hand to stand for the pick.
  emit window->ComboBox1->activated(1);
  EXPECT_EQ(window->ComboBox1->ItemIndex(), 1);
  EXPECT_EQ(Port().Port(), "COM2");
}

TEST_F(WindowTest, EditHoldsWhatAnEightBitBoxHolds) {
  TEdit* edit = window->Edit1;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QString(128, QLatin1Char('a')));
  ASSERT_EQ(edit->text().size(), 128);
  QTest::keyClick(edit, 'b');
  EXPECT_EQ(edit->text(), QString(128, QLatin1Char('a'))) << "the 129th character is refused";

  // Selecting all first makes room, as the box is full at 128 characters. Ж is not in windows-1250
  // and becomes one '?'; the emoji takes two QChars in a QString and still becomes a single '?'.
  edit->selectAll();
  Type(edit, QString::fromUtf8("Dobrý deň Ж😀"));
  EXPECT_EQ(edit->text(), QString::fromUtf8("Dobrý deň ??"));

  edit->clear();
  // Pasting takes another way in than typing, so the same rules are checked again: the NUL between
  // "a" and "b" is dropped, not replaced, and the emoji turns into one '?'.
  QApplication::clipboard()->setText(QStringLiteral("a") + QChar(0) + QString::fromUtf8("b😀c"));
  edit->paste();
  EXPECT_EQ(edit->text(), "ab?c") << "no NUL enters; a character outside the page is one ?";
}

// The status first gets a caption other than "stav", so a reset can be seen. End also drops any
// selection, so the Backspace after it deletes one character. The label must then fit its new text
// again.
TEST_F(WindowTest, EveryEditResetsTheStatus) {
  window->Label2->SetCaption("odoslané");
  QTest::keyClick(window->Edit1, Qt::Key_End);
  EXPECT_EQ(window->Label2->text(), "odoslané") << "moving the cursor is no change";
  QTest::keyClick(window->Edit1, Qt::Key_Backspace);
  EXPECT_EQ(window->Label2->text(), "stav");
  EXPECT_EQ(window->Label2->size(), window->Label2->sizeHint());
}

TEST_F(WindowTest, DisablingTheFocusedButtonLeavesTheFocusWithTheWindow) {
  window->Button2->SetEnabled(true);
  window->Button2->setFocus();
  // Qt by itself passes the focus of a disabled widget on to the next one in the tab order; here
  // it has to end up with the window instead.
  window->Button2->SetEnabled(false);
  EXPECT_EQ(FocusName(), "<window>");
  window->Button2->SetEnabled(true);
  EXPECT_EQ(FocusName(), "<window>") << "enabling does not give it back";
}

TEST_F(WindowTest, ResizingMovesNothingAndScrollsWhenTooSmall) {
  auto* scroll = window->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // Smaller than the layout of 870 by 136 in both directions, so both scroll bars are needed; 900
  // by 200 below is larger in both. The button's geometry is relative to its parent, so scrolling
  // would not alter it either.
  window->resize(400, 60);
  QApplication::processEvents();
  EXPECT_EQ(window->Button2->geometry(), QRect(760, 60, 75, 25));
  EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  window->resize(900, 200);
  QApplication::processEvents();
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  EXPECT_EQ(window->Button2->geometry(), QRect(760, 60, 75, 25));
}

TEST(WindowScaling, ControlsAndTheOuterSizeScaleWithTheScreen) {
  FakeComm fake;
  // The first callback runs a handler directly, with nothing around it to catch exceptions, and
  // the second does nothing.
  window::TMainWindow shown(
      fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
  shown.Build(form::Form1Declaration(), 1.5);
  // Declared as 296, 60, 75, 25. Times 1.5 that is 444, 90, 112.5 and 37.5, and the halves round
  // up to 113 and 38. The font goes the same way, from 11 to 16.5 to 17 pixels.
  EXPECT_EQ(shown.Button1->geometry(), QRect(444, 90, 113, 38));
  EXPECT_EQ(shown.Edit1->font().pixelSize(), 17);
  EXPECT_EQ(shown.geometry().size(), QSize(1305, 204));
}

// Gives a rectangle as "x,y WxH" for failure messages, for example "760,60 75x25".
std::string RectText(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The lamps' images grow with the layout, drawn at the scaled size and
// centred in their scaled places as at 96 dpi.
TEST(WindowScaling, TheLampsScaleWithTheLayout) {
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    FakeComm fake;
    window::TMainWindow main_window(
        fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
    main_window.Build(form::Form1Declaration(), scale);
    main_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_window));
    // The image is 15 pixels a side at scale 1. lround takes halves away from zero, so 1.5 gives
    // 22.5 and then 23, and 2.0 gives 30.
    const int side = static_cast<int>(std::lround(15 * scale));
    for (window::TLamp* lamp : {main_window.ComLed1, main_window.ComLed2}) {
      SCOPED_TRACE(lamp->objectName().toStdString());
      // Grabs the lamp's area out of the whole window, hence the mapping to window coordinates;
      // the pixels around the image then show the window's background.
      const QImage shown = main_window.grab(QRect(lamp->mapTo(&main_window, QPoint(0, 0)), lamp->size())).toImage();
      const QColor background = main_window.palette().color(QPalette::Window);
      // Starts as a null rectangle, and uniting it with each pixel that differs from the
      // background grows it to their bounding box. If nothing is drawn it stays empty and the size
      // check fails.
      QRect drawn;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
          if (shown.pixelColor(x, y).rgb() != background.rgb()) drawn |= QRect(x, y, 1, 1);
        }
      }
      EXPECT_EQ(drawn.size(), QSize(side, side)) << RectText(drawn);
      // Integer division rounds the margin down. At scale 1 the 25 by 25 lamp has its image at (5,
      // 5) and the 25 by 17 one at (5, 1); at 1.5 a width of 38 leaves (38 - 23) / 2 = 7.
      EXPECT_EQ(drawn.topLeft(), QPoint((lamp->width() - side) / 2, (lamp->height() - side) / 2)) << RectText(drawn);
    }
  }
}

// Laid out smaller than the screen's density asks (scaled down to fit a
// small screen), the port box's arrow shrinks with it: the port's name
// stays whole in the box, as at the density.
TEST(WindowScaling, ThePortBoxShowsItsTextWholeWhenScaledDownToFit) {
  for (const double scale : {0.6, 1.0}) {
    SCOPED_TRACE(scale);
    FakeComm fake;
    window::TMainWindow shown(
        fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
    shown.Build(form::Form1Declaration(), scale);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    const QLineEdit* field = shown.ComboBox1->lineEdit();
    EXPECT_EQ(shown.ComboBox1->ShownText(), "COM1");
    // The field inside the box must be at least 2 pixels wider than the text, measured in the font
    // in use at this scale.
    EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(QStringLiteral("COM1")) + 2);
    EXPECT_TRUE(shown.ComboBox1->toolTip().isEmpty()) << "elided: " << shown.ComboBox1->toolTip().toStdString();
  }
}

// At every density a user sets, shown with a frame (the offscreen platform
// draws one of 2 pixels), each control lies whole in the client area, which
// needs no scroll bar, and the window lies whole on the screen where it fits.
TEST(WindowScaling, EveryControlShowsWholeAtEveryDensity) {
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    FakeComm fake;
    window::TMainWindow shown(
        fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
    shown.Build(form::Form1Declaration(), scale);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    // The declared size is the outer one, so the frame takes its pixels from the client area and
    // the controls must fit in what is left. At 1.25 the width is 1087.5, rounded to 1088.
    const QSize outer(static_cast<int>(std::lround(870 * scale)), static_cast<int>(std::lround(136 * scale)));
    // Waits instead of reading once, as the frame's size may be settled only after the window is
    // exposed.
    ASSERT_TRUE(PumpUntil([&] { return shown.frameGeometry().size() == outer; })) << RectText(shown.frameGeometry());
    auto* scroll = shown.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    // Control positions are relative to the surface. They can be compared with the viewport
    // because no scroll bar shows, as just checked, so the surface is not shifted. Only direct
    // children are taken, since a nested widget, such as the combo box's line edit, has a position
    // relative to its own parent.
    const QRect client = scroll->viewport()->rect();
    for (QWidget* control : shown.Surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      SCOPED_TRACE(control->objectName().toStdString());
      EXPECT_TRUE(client.contains(control->geometry())) << RectText(control->geometry()) << " in " << RectText(client);
    }
    const QRect screen = shown.screen()->availableGeometry();
    if (outer.width() <= screen.width()) {
      EXPECT_TRUE(screen.contains(shown.frameGeometry())) << RectText(shown.frameGeometry());
    } else {
      // Too wide: its left part shows, the title bar with it.
      EXPECT_EQ(shown.frameGeometry().left(), screen.left());
      // The top stays at the declared 83 and is not multiplied by the scale.
      EXPECT_EQ(shown.frameGeometry().top(), 83);
    }
  }
}

// A faulty declaration fails the build before any widget is made.
TEST(WindowDeclaration, AFaultyDeclarationMakesNoWidget) {
  form::FormDecl decl = form::Form1Declaration();
  std::vector<form::ControlDecl> controls(decl.controls.begin(), decl.controls.end());
  // Entry 5 is Button2, as the expected message says; reordering the declaration means changing
  // this index or that text.
  controls[5].on_event = "NoSuchHandler";
  decl.controls = controls;
  FakeComm fake;
  window::TMainWindow shown(
      fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
  try {
    shown.Build(decl, 1.0);
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "control Button2: no handler NoSuchHandler");
  }
  // Five entries come before the faulty one, so a build that made widgets as it read them would
  // have left some behind. The null surface shows that not even their parent was made.
  EXPECT_TRUE(shown.findChildren<QPushButton*>().isEmpty());
  EXPECT_EQ(shown.Surface(), nullptr);
}

// The send disables its button, which leaves the focus with the window.
TEST_F(WindowTest, ASendLeavesTheFocusWithTheWindow) {
  // Button2 is disabled until the port is connected, so without this click the one on Button2
  // would send nothing.
  Click(window->Button1);
  ASSERT_TRUE(Port().Connected());
  Click(window->Button2);
  EXPECT_EQ(window->Label2->text(), "odoslané");
  EXPECT_EQ(FocusName(), "<window>") << "the clicked button gave the focus to the window";
}

}  // namespace
}  // namespace kalimbor::testing
