/*
 * Makes the main window for a test, feeds it user input and turns what it shows into plain
 * strings. MakeWindow connects a new window to the comm layer, the recorder of message boxes and
 * the log of pauses; Click and Type then send it input, and the reading methods describe its
 * lamps, focus, rows and boxes. LampPaints works beside the fixture as an event filter that
 * compares a lamp's state at each paint with the last one it saw.
 */
#include "support/form_fixture.h"

#include <QTextDocument>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <chrono>
#include <thread>
#include <utility>

#include "support/pty.h"
#include "window/form1_declaration.h"

namespace kalimbor::testing {

void RecordBox(QMessageBox& box, std::vector<BoxSeen>& seen) {
  BoxSeen record{box.windowTitle(), box.text(), box.icon(), {}, box.windowModality()};
  for (const QAbstractButton* button : box.buttons()) record.buttons << button->text();
  // The informative text may hold HTML; passing it through a document leaves the plain text.
  QTextDocument hint;
  hint.setHtml(box.informativeText());
  record.hint = hint.toPlainText();
  seen.push_back(record);
}

bool PumpUntil(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // Tested before the clock, so a condition that holds already succeeds without running any
  // events.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents() returns at once when nothing is pending; without the sleep this loop would
    // spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

LampPaints::LampPaints(window::TForm1& form, std::function<void(const std::string&)> sink)
    : form_(form), sink_(std::move(sink)) {
  for (window::TComLed* led : {form.ComLed1, form.ComLed2}) {
    // Starting from the present state keeps the first paint of an unchanged lamp from being
    // reported.
    shown_[led] = led->State();
    led->installEventFilter(this);
  }
}

bool LampPaints::eventFilter(QObject* watched, QEvent* event) {
  // Only paints: a lamp being destroyed is no lamp any more.
  if (event->type() != QEvent::Paint) return false;
  // The cast holds because the constructor installs this filter on lamps alone.
  const auto* led = static_cast<window::TComLed*>(watched);
  if (shown_[led] != led->State()) {
    shown_[led] = led->State();
    sink_(led->objectName().toStdString() + (led->State() == window::TLedState::lsOn ? " lit" : " unlit") +
          " caption=" + form_.Button1->text().toStdString());
  }
  // False lets the paint go on to the lamp; the sink has run before it is drawn.
  return false;
}

void FormFixture::MakeWindow() {
  fake.SetObserver(nullptr);
  // The old window goes before the new one is built; otherwise both would exist at once on the
  // same comm layer.
  form.reset();
  shell.SetAnswerer([this](QMessageBox& box) { RecordBox(box, boxes); });
  form = std::make_unique<window::TForm1>(
      Comm(), [this](const std::function<void()>& handler) { shell.Guard(handler); },
      [this](std::chrono::milliseconds pause) {
        // A pause of 50 ms is logged as "Sleep(50)", before the test's hook runs.
        fake.Note("Sleep(" + std::to_string(pause.count()) + ")");
        if (on_pause) on_pause(pause);
      });
  form->Build(window::Form1Declaration(), 1.0);
  form->show();
  QApplication::setActiveWindow(form.get());
  // Keyboard focus needs an active window, so FocusName() relies on this. A failure here leaves
  // just this method; the caller goes on unless it checks.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get())) << "the window never became active";
}

void FormFixture::TearDown() {
  fake.SetObserver(nullptr);  // it may look at the window, which goes now
  form.reset();
  QApplication::processEvents();
}

std::string FormFixture::Lamps() const {
  const auto show = [](const window::TComLed* led) {
    return led->State() == window::TLedState::lsOn ? "lit" : "unlit";
  };
  return std::string("yellow ") + show(form->ComLed1) + ", green " + show(form->ComLed2);
}

std::string FormFixture::ChildNames() const {
  std::string names;
  for (const QObject* child : form->findChildren<QObject*>()) {
    if (child->objectName().isEmpty()) continue;
    if (!names.empty()) names += ", ";
    names += child->objectName().toStdString();
  }
  return names;
}

void FormFixture::Click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton);
}

void FormFixture::Type(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character outside the basic plane takes two QChars and must go out as one key press. One
    // letter and one emoji have size 3 but make two presses, at i = 0 and i = 1.
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
    i += length - 1;
  }
}

std::string FormFixture::FocusName() const {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return "";
  if (focus == form.get()) return "<window>";
  // The combo box's edit field stands for the combo box.
  while (focus != nullptr && focus->objectName().isEmpty()) focus = focus->parentWidget();
  return focus != nullptr ? focus->objectName().toStdString() : "?";
}

std::vector<std::string> FormFixture::PortRows() const {
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(form->ComboBox1->count()));
  for (int i = 0; i < form->ComboBox1->count(); ++i) {
    rows.push_back(
        window::TComboBox::RowText(form->ComboBox1->itemText(i), form->ComboBox1->DescriptionOf(i)).toStdString());
  }
  return rows;
}

std::vector<std::string> FormFixture::TakeFailures() {
  std::vector<std::string> texts;
  for (const BoxSeen& box : boxes) texts.push_back(box.text.toStdString());
  // This drops captions, icons and hints too, so read those from `boxes` first.
  boxes.clear();
  return texts;
}

}  // namespace kalimbor::testing
