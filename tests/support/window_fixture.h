// The main window on Qt, on the scripted fake, for tests of what only Qt
// shows: the widgets as declared and scaled, the keyboard and the focus,
// the edit box and the port box as Qt's controls, the message boxes, the
// lamps' pixels and accessibility. Message boxes are answered at once and
// recorded; pauses are noted in the fake's log instead of slept. The
// test's (user-interface) thread, with a QApplication on the offscreen
// platform (support/gui_main.cpp).
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_comm.h"
#include "window/main_window.h"
#include "window/shell.h"

namespace kalimbor::testing {

struct BoxSeen {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  Qt::WindowModality modality = Qt::NonModal;
  QString hint;  // the second, smaller line, as the user reads it
};

// Records a box and answers it with its default button.
void RecordBox(QMessageBox& box, std::vector<BoxSeen>& seen);

// Runs the event loop until `condition` holds, within kPatience;
// false when it never does.
bool PumpUntil(const std::function<bool()>& condition);

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override { MakeWindow(); }
  void TearDown() override;

  // A fresh window (and serial port component) in place of the last one.
  void MakeWindow();
  // The comm layer the window's port uses: the fake unless a test says.
  virtual comm::Comm& Comm() { return fake; }

  // The control named `name`, or a test failure that lists the names there are.
  template <typename T>
  T* Find(const char* name) {
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) ADD_FAILURE() << "no " << name << " among: " << ChildNames();
    return widget;
  }
  [[nodiscard]] std::string ChildNames() const;
  // The port list's rows as the drop-down shows them: "name   description".
  [[nodiscard]] std::vector<std::string> PortRows() const;
  // Both lamps at a glance: "yellow lit, green unlit".
  [[nodiscard]] std::string Lamps() const;
  // The window's port component.
  [[nodiscard]] serial::TComPort& Port() const { return *window->Model().ComPort1; }

  void Click(QWidget* widget);
  // Types `text` into `widget` one character at a time, as key presses that
  // carry the character (any script, not only ASCII).
  static void Type(QWidget* widget, const QString& text);
  // The name of the widget with the keyboard focus ("" for none), or
  // "<window>" when the window itself has it.
  [[nodiscard]] std::string FocusName() const;
  // The messages of the failure boxes shown since the last call.
  std::vector<std::string> TakeFailures();

  FakeComm fake;
  // Called at each pause of a handler, on the user-interface thread.
  std::function<void(std::chrono::milliseconds)> on_pause;
  window::Shell shell{QStringLiteral("kalimbor")};
  std::vector<BoxSeen> boxes;
  std::unique_ptr<window::TMainWindow> window;
};

}  // namespace kalimbor::testing
