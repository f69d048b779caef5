// The main window as declared, and how it takes the keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "support/form_fixture.h"
#include "window/form1_declaration.h"

namespace kalimbor::testing {
namespace {

using window::TComboBox;
using window::TEdit;
using window::TLabel;

// Adds nothing to FormFixture and only names the suite. The tests below reach the form, the fake
// port and the focus helpers through the fixture, while the later TEST cases construct their own
// FakeComm.
class WindowTest : public FormFixture {};

TEST_F(WindowTest, WindowAsDeclared) {
  EXPECT_EQ(form->windowTitle(), "Kalimbor");
  EXPECT_EQ(form->objectName(), "Form1");
  // The offscreen platform draws no frame, so outer and client size agree.
  EXPECT_EQ(form->frameGeometry(), QRect(311, 83, 870, 136));
  EXPECT_EQ(form->font().family(), "MS Sans Serif");
  EXPECT_EQ(form->font().pixelSize(), 11);
  EXPECT_FALSE(form->font().bold());
  // Compares two palette roles rather than a fixed colour, so the check holds whatever grey the
  // style supplies.
  EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
}

// Checks the controls twice over: by object name through the table, which proves the names were
// set, then through the form's own members for what only those types can tell.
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
    // Find goes by object name. A missing control ends the test at the ASSERT, since the lines
    // after it use the pointer.
    auto* widget = Find<QWidget>(e.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), e.geometry);
    EXPECT_EQ(widget->isEnabled(), e.enabled);
    // Masked to the Tab bit, so only whether Tab reaches the control is compared: StrongFocus and
    // plain TabFocus count the same, and focus by click is left unchecked.
    EXPECT_EQ(widget->focusPolicy() & Qt::TabFocus, e.focus & Qt::TabFocus);
    EXPECT_EQ(widget->font().pixelSize(), 11);
    // Each kind of widget keeps its text elsewhere, so the cast picks the getter. A lamp is none
    // of the three, and the empty text in its row is not compared.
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
  ASSERT_TRUE(label1 && label2);
  EXPECT_EQ(label1->pos(), QPoint(24, 26));
  EXPECT_EQ(label1->text(), "Editovanie textu:");
  EXPECT_TRUE(label1->font().bold());
  EXPECT_EQ(label1->font().pixelSize(), 13);
  // Measured against the label's own size hint instead of fixed pixels, because the width of the
  // text depends on the font the machine really has.
  EXPECT_EQ(label1->size(), label1->sizeHint());
  EXPECT_EQ(label2->pos(), QPoint(704, 64));
  EXPECT_EQ(label2->text(), "stav");
  EXPECT_EQ(label2->size(), label2->sizeHint());
  EXPECT_EQ(label1->focusPolicy(), Qt::NoFocus);

  EXPECT_EQ(form->Edit1->MaxLength(), 128);
  EXPECT_EQ(form->ComboBox1->Items(), (QStringList{"COM1", "COM2"}));
  EXPECT_EQ(form->ComboBox1->ItemIndex(), 0);
  EXPECT_TRUE(form->ComboBox1->isEditable());
  EXPECT_EQ(form->ComLed1->LedSignal(), window::TLedSignal::lsConn);
  EXPECT_EQ(form->ComLed1->Kind(), window::TLedKind::lkYellowLight);
  EXPECT_EQ(form->ComLed2->LedSignal(), window::TLedSignal::lsDSR);
  EXPECT_EQ(form->ComLed2->Kind(), window::TLedKind::lkGreenLight);
  // Pointer identity matters here: the lamps must follow the very port the form owns, not another
  // one that is set up alike.
  EXPECT_EQ(form->ComLed1->ComPort(), form->ComPort1.get());
  EXPECT_EQ(form->ComLed2->ComPort(), form->ComPort1.get());
  EXPECT_EQ(form->ComLed1->State(), window::TLedState::lsOff);
  EXPECT_EQ(form->ComLed2->State(), window::TLedState::lsOff);

  ASSERT_NE(form->ComPort1, nullptr);
  EXPECT_EQ(form->ComPort1->Port(), "COM1");
  EXPECT_FALSE(form->ComPort1->Connected());
  // The fake logs the calls made on it, so an empty log means that Build neither opened nor
  // configured a port.
  EXPECT_TRUE(fake.Log().empty()) << "building the window touches no port";
}

// The full order is Edit1, ComboBox1, Button1, Button2, and round again. Starting from Button1,
// the loop passes the end once, which is where a disabled Button2 would wrongly take the focus.
TEST_F(WindowTest, TabOrderSkipsTheDisabledSendButton) {
  EXPECT_EQ(FocusName(), "Button1");
  const std::vector<std::string> forward = {"Edit1", "ComboBox1", "Button1", "Edit1"};
  for (const std::string& next : forward) {
    // The key goes to whichever widget has the focus at that moment, so each step starts where the
    // last one ended.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusName(), next);
  }
  // Backwards from Edit1 the order wraps to the end, so this shows that Button2 is skipped in that
  // direction too.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(FocusName(), "Button1");

  form->Button2->SetEnabled(true);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "Button2");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusName(), "Edit1");
  EXPECT_EQ(form->Edit1->selectedText(), "Text") << "keyboard focus selects all";
}

TEST_F(WindowTest, EnterAndSpaceClickTheFocusedButtonEscapeDoesNothing) {
  // Tried first, while the port is closed and the log is empty, so that any call Escape caused
  // would show.
  QTest::keyClick(form->Button1, Qt::Key_Escape);
  EXPECT_TRUE(fake.Log().empty());

  QTest::keyClick(form->Button1, Qt::Key_Return);
  EXPECT_TRUE(form->ComPort1->Connected());
  EXPECT_EQ(form->Button1->text(), "Odpojiť");

  // The same button toggles the port, so each key is judged by the state the last one left: Return
  // connects, Space disconnects, and the keypad's Enter connects again.
  QTest::keyClick(form->Button1, Qt::Key_Space);
  EXPECT_FALSE(form->ComPort1->Connected());
  // After a disconnect the caption is "Pripojiť", not the "Pripoj" the button was declared with.
  EXPECT_EQ(form->Button1->text(), "Pripojiť");

  QTest::keyClick(form->Button1, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(form->ComPort1->Connected());
}

TEST_F(WindowTest, EnterInTheEditAndTheComboBoxDoesNothing) {
  const QSignalSpy combo_changes(form->ComboBox1, &TComboBox::Change);
  form->Edit1->setFocus();
  QTest::keyClick(form->Edit1, Qt::Key_Return);
  form->ComboBox1->setFocus();
  form->ComboBox1->lineEdit()->selectAll();
  // Text that names an item while none is selected: Enter must not pick it.
  QTest::keyClicks(form->ComboBox1, "COM12");
  // The "2" of "COM12" matched no item and cleared the selection. Backspace takes it off without
  // completing or selecting again, which leaves "COM1" in the field with index -1.
  QTest::keyClick(form->ComboBox1, Qt::Key_Backspace);
  ASSERT_EQ(form->ComboBox1->currentText(), "COM1");
  ASSERT_EQ(form->ComboBox1->ItemIndex(), -1);
  // Typing has already reported changes of its own, so the count is taken here and only what
  // Enter, Escape and the loss of focus add is judged.
  const qsizetype changes = combo_changes.count();
  QTest::keyClick(form->ComboBox1, Qt::Key_Return);
  QTest::keyClick(form->ComboBox1, Qt::Key_Escape);
  form->Edit1->setFocus();  // leaving the field picks nothing either
  EXPECT_EQ(combo_changes.count(), changes);
  EXPECT_EQ(form->ComboBox1->ItemIndex(), -1);
  // An editable QComboBox inserts the entered text as a new item on Return by default; this box
  // must not.
  EXPECT_EQ(form->ComboBox1->count(), 2) << "no item was added";
  EXPECT_TRUE(fake.Log().empty());
  EXPECT_EQ(form->Label2->text(), "stav");
}

// Type-ahead: a change is reported only when another item gets selected;
// a character that matches nothing, and Backspace, leave none selected.
TEST_F(WindowTest, ComboBoxCompletion) {
  TComboBox* combo = form->ComboBox1;
  const QSignalSpy changes(combo, &TComboBox::Change);
  combo->setFocus();
  combo->lineEdit()->selectAll();
  // What is expected after the key went in. The changes are the running total since the test
  // began, not the number for that step.
  struct Step {
    QChar key;
    QString text;
    QString highlighted;
    int index;
    qsizetype changes;
    std::string port;
  };
  // C, O and M each complete to "COM1", which was already selected, so the total stays 0. The "2"
  // replaces the highlighted "1" and selects COM2, making 1; "x" fits no item, so the index falls
  // to -1, making 2.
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
    // The port follows the selected item and not the text: with "COM2x" in the field none is
    // selected, and the port's name is empty.
    EXPECT_EQ(form->ComPort1->Port(), step.port);
  }
  // Typed in lower case, completed as typed.
  combo->lineEdit()->selectAll();
  QTest::keyClick(combo, 'c');
  EXPECT_EQ(combo->currentText(), "cOM1");
  // The field keeps the typed "c", but the port is given the item's own spelling.
  EXPECT_EQ(form->ComPort1->Port(), "COM1");

  // Deletes the highlighted "OM1" and must not complete the remaining "c", or the same ending
  // would come straight back and could never be erased.
  QTest::keyClick(combo, Qt::Key_Backspace);
  EXPECT_EQ(combo->currentText(), "c");
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(form->ComPort1->Port(), "");
  const qsizetype before = changes.count();
  QTest::keyClick(combo, Qt::Key_Backspace);
  // Here the index is -1 before and after, so the rule for typed characters would report nothing;
  // Backspace reports regardless.
  EXPECT_EQ(changes.count(), before + 1) << "Backspace is a change even with none selected";
}

TEST_F(WindowTest, PickingFromTheListSelectsTheItem) {
  // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so the
  // test emits it by hand to stand for the pick.
  form->ComboBox1->setCurrentIndex(1);
  emit form->ComboBox1->activated(1);
  EXPECT_EQ(form->ComboBox1->ItemIndex(), 1);
  EXPECT_EQ(form->ComPort1->Port(), "COM2");
}

TEST_F(WindowTest, EditHoldsWhatAnEightBitBoxHolds) {
  TEdit* edit = form->Edit1;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QString(128, QLatin1Char('a')));
  ASSERT_EQ(edit->text().size(), 128);
  QTest::keyClick(edit, 'b');
  EXPECT_EQ(edit->text(), QString(128, QLatin1Char('a'))) << "the 129th character is refused";

  edit->selectAll();
  Type(edit, QString::fromUtf8("Dobrý deň Ж😀"));
  // "Ж" is not in the code page. The emoji is two UTF-16 units but becomes a single "?", so the
  // two characters give two question marks.
  EXPECT_EQ(edit->text(), QString::fromUtf8("Dobrý deň ??"));

  edit->clear();
  // The NUL is joined on as a QChar because fromUtf8 on a plain C string would stop at it.
  QApplication::clipboard()->setText(QStringLiteral("a") + QChar(0) + QString::fromUtf8("b😀c"));
  edit->paste();
  EXPECT_EQ(edit->text(), "ab?c") << "no NUL enters; a character outside the page is one ?";
}

TEST_F(WindowTest, EveryEditResetsTheStatus) {
  // Any text other than "stav" will do; without it the reset could not be told from a label that
  // was never touched.
  form->Label2->SetCaption("odoslané");
  // Also puts the cursor behind the text, so the Backspace that follows has a character to delete.
  QTest::keyClick(form->Edit1, Qt::Key_End);
  EXPECT_EQ(form->Label2->text(), "odoslané") << "moving the cursor is no change";
  QTest::keyClick(form->Edit1, Qt::Key_Backspace);
  EXPECT_EQ(form->Label2->text(), "stav");
  EXPECT_EQ(form->Label2->size(), form->Label2->sizeHint());
}

// Left to itself, Qt passes the focus on to the next widget when its holder is disabled. Here the
// window must keep it, so that the next keystroke does not land in another control.
TEST_F(WindowTest, DisablingTheFocusedButtonLeavesTheFocusWithTheWindow) {
  form->Button2->SetEnabled(true);
  form->Button2->setFocus();
  form->Button2->SetEnabled(false);
  EXPECT_EQ(FocusName(), "<window>");
  form->Button2->SetEnabled(true);
  EXPECT_EQ(FocusName(), "<window>") << "enabling does not give it back";
}

TEST_F(WindowTest, ResizingMovesNothingAndScrollsWhenTooSmall) {
  auto* scroll = form->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // Button2 reaches to x 835 and y 85, beyond 400 by 60 both ways, so both bars are needed. The
  // later 900 by 200 exceeds the declared 870 by 136, so neither is.
  form->resize(400, 60);
  QApplication::processEvents();
  EXPECT_EQ(form->Button2->geometry(), QRect(760, 60, 75, 25));
  EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  form->resize(900, 200);
  QApplication::processEvents();
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  EXPECT_EQ(form->Button2->geometry(), QRect(760, 60, 75, 25));
}

// Either side may go first without leaving the other a dangling pointer.
TEST(LampBinding, LampAndPortOutliveEachOtherSafely) {
  FakeComm fake;
  QWidget parent;
  // Held by a unique_ptr so that the port can be destroyed in mid-test, while the lamp still
  // points at it.
  auto port = std::make_unique<serial::TComPort>(fake, &window::UiLoop());
  auto* lamp = new window::TComLed(&parent);
  lamp->SetComPort(port.get());
  port.reset();
  EXPECT_EQ(lamp->ComPort(), nullptr);

  serial::TComPort other(fake, &window::UiLoop());
  lamp->SetComPort(&other);
  // Deleting a child takes it off its parent's list, so the parent does not delete the lamp a
  // second time.
  delete lamp;
  other.Open();  // tells its links: the lamp's is gone
  EXPECT_TRUE(other.Connected());
}

TEST(WindowScaling, ControlsAndTheOuterSizeScaleWithTheScreen) {
  FakeComm fake;
  window::TForm1 form(
      fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
  form.Build(window::Form1Declaration(), 1.5);
  // Halves round away from zero: 75 and 25 times 1.5 are 112.5 and 37.5, giving 113 and 38, and
  // the 11 pixel font, 16.5, becomes 17.
  EXPECT_EQ(form.Button1->geometry(), QRect(444, 90, 113, 38));
  EXPECT_EQ(form.Edit1->font().pixelSize(), 17);
  EXPECT_EQ(form.geometry().size(), QSize(1305, 204));
}

// Formats a rectangle for failure messages as position, then size: "444,90 113x38".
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
    window::TForm1 form(
        fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
    form.Build(window::Form1Declaration(), scale);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Rounds as the layout does: 15, then 22.5 to 23, then 30.
    const int side = static_cast<int>(std::lround(15 * scale));
    for (window::TComLed* lamp : {form.ComLed1, form.ComLed2}) {
      SCOPED_TRACE(lamp->objectName().toStdString());
      // Grabs the form, not the lamp, so that the clear parts of the image show the window's
      // background, which the loop below tells apart from the drawing.
      const QImage shown = form.grab(QRect(lamp->mapTo(&form, QPoint(0, 0)), lamp->size())).toImage();
      const QColor background = form.palette().color(QPalette::Window);
      QRect drawn;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
          // Grows the box around every pixel that differs from the background; uniting with the
          // empty starting rectangle gives just the first such pixel.
          if (shown.pixelColor(x, y).rgb() != background.rgb()) drawn |= QRect(x, y, 1, 1);
        }
      }
      EXPECT_EQ(drawn.size(), QSize(side, side)) << RectText(drawn);
      // Integer division, so an odd remainder leaves the spare pixel at the right or bottom. At
      // scale 1 the 25 by 25 lamp draws at 5,5 and the 25 by 17 one at 5,1.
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
    window::TForm1 form(
        fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
    form.Build(window::Form1Declaration(), scale);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QLineEdit* field = form.ComboBox1->lineEdit();
    EXPECT_EQ(form.ComboBox1->ShownText(), "COM1");
    // Measured in the field's own font, so the check holds for whatever font stands in for the
    // declared one.
    EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(QStringLiteral("COM1")) + 2);
    EXPECT_TRUE(form.ComboBox1->toolTip().isEmpty()) << "elided: " << form.ComboBox1->toolTip().toStdString();
  }
}

// At every density a user sets, shown with a frame (the offscreen platform
// draws one of 2 pixels), each control lies whole in the client area, which
// needs no scroll bar, and the window lies whole on the screen where it fits.
TEST(WindowScaling, EveryControlShowsWholeAtEveryDensity) {
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    FakeComm fake;
    window::TForm1 form(
        fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
    form.Build(window::Form1Declaration(), scale);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The declared size counts the frame in, so it is compared with frameGeometry: at 1.25 that is
    // 1088 by 170.
    const QSize outer(static_cast<int>(std::lround(870 * scale)), static_cast<int>(std::lround(136 * scale)));
    // The frame is known only once the window is shown, so the size may settle after the first
    // exposure; everything below is measured against the settled window.
    ASSERT_TRUE(PumpUntil([&] { return form.frameGeometry().size() == outer; })) << RectText(form.frameGeometry());
    auto* scroll = form.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    const QRect client = scroll->viewport()->rect();
    // Direct children only: a control's inner widgets, such as the combo box's edit field, have
    // geometry relative to the control and cannot be compared with the client area.
    for (QWidget* control : form.Surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      SCOPED_TRACE(control->objectName().toStdString());
      EXPECT_TRUE(client.contains(control->geometry())) << RectText(control->geometry()) << " in " << RectText(client);
    }
    const QRect screen = form.screen()->availableGeometry();
    if (outer.width() <= screen.width()) {
      EXPECT_TRUE(screen.contains(form.frameGeometry())) << RectText(form.frameGeometry());
    } else {
      // Too wide: its left part shows, the title bar with it.
      EXPECT_EQ(form.frameGeometry().left(), screen.left());
      // The top stays at the declared 83, which is not scaled.
      EXPECT_EQ(form.frameGeometry().top(), 83);
    }
  }
}

TEST(WindowDeclaration, FaultyDeclarationsFailTheBuild) {
  struct Case {
    const char* what;
    std::function<void(std::vector<window::ControlDecl>&)> spoil;
    const char* message;
  };
  // The entries are picked by position, so reordering Form1Declaration moves the targets: 0 and 1
  // are the lamps, 2 is Label1, 4 is Button1 and 8 is the port.
  const std::vector<Case> cases = {
      {"unknown handler", [](auto& c) { c[4].on_event = "Button1Clicked"; },
       "control Button1: no handler Button1Clicked"},
      {"a name twice", [](auto& c) { c[5].name = "Button1"; }, "control Button1: name taken"},
      {"a label naming no control", [](auto& c) { c[2].names = "Edit2"; }, "control Label1: no control Edit2"},
      {"a lamp bound to no port", [](auto& c) { c[0].led.com_port = "ComPort2"; }, "control ComLed1: no such port"},
      {"no field of the window",
       [](auto& c) {
         // The lamps are renamed along with the port; otherwise the build would stop at a lamp
         // with no such port and never reach the check for the missing field.
         c[8].name = "ComPort2";
         c[0].led.com_port = c[1].led.com_port = "ComPort2";
       },
       "the declaration has no ComPort1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window::FormDecl decl = window::Form1Declaration();
    // Each case spoils a fresh copy, so one fault cannot leak into the next case.
    std::vector<window::ControlDecl> controls(decl.controls.begin(), decl.controls.end());
    c.spoil(controls);
    decl.controls = controls;
    FakeComm fake;
    window::TForm1 form(
        fake, [](const std::function<void()>& handler) { handler(); }, [](auto) {});
    try {
      form.Build(decl, 1.0);
      // Reached only when Build did not throw; without it a fault that went unnoticed would pass.
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace kalimbor::testing
