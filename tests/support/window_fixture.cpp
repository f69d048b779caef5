/*
 * Drives a real main window on a fake comm layer and turns what it shows into plain strings and
 * records that tests can compare. MakeWindow wires the shell, the fake and the window together.
 * From then on message boxes land in `boxes` and pauses in the fake's log, while the helpers send
 * input to widgets or read their state. Except for RecordBox and PumpUntil, the functions share
 * the fixture's members, and those that read `window` need MakeWindow to have run.
 */
#include "support/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTextDocument>

#include <chrono>
#include <thread>
#include <utility>

#include "form/form1_declaration.h"
#include "support/pty.h"

namespace kalimbor::testing {

void RecordBox(QMessageBox& box, std::vector<BoxSeen>& seen) {
  BoxSeen record{box.windowTitle(), box.text(), box.icon(), {}, box.windowModality()};
  for (const QAbstractButton* button : box.buttons()) record.buttons << button->text();
  // Going through a document drops the markup: "<b>COM1</b>" is recorded as "COM1".
  QTextDocument hint;
  hint.setHtml(box.informativeText());
  record.hint = hint.toPlainText();
  seen.push_back(record);
}

bool PumpUntil(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // The condition is tested before the clock, so one that already holds returns true without any
  // event being handled.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WindowFixture::MakeWindow() {
  fake.SetObserver(nullptr);
  // The old window goes before the new one is constructed; assignment alone would have both alive
  // on the same fake for a moment.
  window.reset();
  shell.SetAnswerer([this](QMessageBox& box) { RecordBox(box, boxes); });
  window = std::make_unique<window::TMainWindow>(
      Comm(), [this](const std::function<void()>& handler) { shell.Guard(handler); },
      [this](std::chrono::milliseconds pause) {
        fake.Note("Sleep(" + std::to_string(pause.count()) + ")");
        // Looked up at each pause, so a test may set or change it after the window is made.
        if (on_pause) on_pause(pause);
      });
  window->Build(form::Form1Declaration(), 1.0);
  window->show();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << "the window never became active";
}

void WindowFixture::TearDown() {
  fake.SetObserver(nullptr);  // it may look at the window, which goes now
  window.reset();
  QApplication::processEvents();
}

std::string WindowFixture::Lamps() const {
  const auto show = [](const form::TComLed* lamp) { return lamp->State() == form::TLedState::lsOn ? "lit" : "unlit"; };
  return std::string("yellow ") + show(window->Model().ComLed1) + ", green " + show(window->Model().ComLed2);
}

std::string WindowFixture::ChildNames() const {
  std::string names;
  for (const QObject* child : window->findChildren<QObject*>()) {
    if (child->objectName().isEmpty()) continue;
    if (!names.empty()) names += ", ";
    names += child->objectName().toStdString();
  }
  return names;
}

void WindowFixture::Click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton);
}

void WindowFixture::Type(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character beyond the first 65536 takes two units and must go as one key press: in "a😀" the
    // second press carries units 1 and 2.
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
    i += length - 1;
  }
}

std::string WindowFixture::FocusName() const {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return "";
  if (focus == window.get()) return "<window>";
  // The combo box's edit field stands for the combo box.
  while (focus != nullptr && focus->objectName().isEmpty()) focus = focus->parentWidget();
  // "?" means that neither the focused widget nor any parent has a name.
  return focus != nullptr ? focus->objectName().toStdString() : "?";
}

std::vector<std::string> WindowFixture::PortRows() const {
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(window->ComboBox1->count()));
  for (int i = 0; i < window->ComboBox1->count(); ++i) {
    rows.push_back(window::TComboBox::RowText(window->ComboBox1->itemText(i),
                                              QString::fromStdString(window->ComboBox1->DescriptionOf(i)))
                       .toStdString());
  }
  return rows;
}

std::vector<std::string> WindowFixture::TakeFailures() {
  std::vector<std::string> texts;
  for (const BoxSeen& box : boxes) texts.push_back(box.text.toStdString());
  // Drops the whole records, so captions, buttons and hints must be checked before this call.
  boxes.clear();
  return texts;
}

}  // namespace kalimbor::testing
