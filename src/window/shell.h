// The application shell on Qt: the QApplication and the units' start, the
// message boxes the form model's shell shows its failures in, the icon and
// the title, the main window's run.
//
// User-interface thread throughout.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "form/form1.h"
#include "form/form_declaration.h"
#include "form/main_window.h"
#include "form/shell.h"
#include "form/views.h"
#include "mqtt/settings.h"
#include "runtime/failure.h"
#include "window/main_window.h"

class QMessageBox;

namespace kalimbor::window {

// The application's icon, the drawing the desktop shows for it, at the
// sizes title bars and taskbars ask for. Read as PNG by name, so Qt neither
// tries its image-format plugins nor looks the file type up.
QIcon ApplicationIcon();

// The file name of `executable_path`, cut before its first ".", with every
// character after the first in lower case.
QString ApplicationTitle(const QString& executable_path);

// Reads and answers a message box in place of its modal wait (tests).
using BoxAnswerer = std::function<void(QMessageBox& box)>;

// The failure boxes as Qt's message boxes: a stop icon, one OK button,
// application modal; the details below the text, smaller, one line for
// each of theirs. The focus returns to where it was after.
class MessageBoxes final : public form::FailureBoxView {
 public:
  void SetAnswerer(BoxAnswerer answerer) { answerer_ = std::move(answerer); }
  void Show(const form::FailureBox& failure) override;

 private:
  BoxAnswerer answerer_;
};

// The shell of the model (form::Shell) with Qt's boxes.
class Shell {
 public:
  explicit Shell(const QString& title) : shell_(title.toStdString(), boxes_) {}

  [[nodiscard]] form::Shell& Form() { return shell_; }
  void SetAnswerer(BoxAnswerer answerer) { boxes_.SetAnswerer(std::move(answerer)); }
  void Guard(const std::function<void()>& handler) noexcept { shell_.Guard(handler); }
  void ShowFailure(const QString& message, const QString& hint = {}) {
    shell_.ShowFailure(message.toStdString(), hint.toStdString());
  }
  void ShowLastChance(const runtime::Failure& failure) { shell_.ShowLastChance(failure); }
  void ShowRunTimeError(const QString& description) { shell_.ShowRunTimeError(description.toStdString()); }

 private:
  MessageBoxes boxes_;
  form::Shell shell_;
};

struct RunOptions {
  comm::Comm* comm = nullptr;                   // nullptr: the platform's
  const form::FormDecl* declaration = nullptr;  // nullptr: the main window's
  form::Sleeper sleep;                          // empty: a real sleep
  BoxAnswerer answerer;                         // empty: boxes wait for the user
  // Called from the event loop once the window is shown (tests drive and
  // close the window from here).
  std::function<void(TMainWindow& window)> started;
  // The ports, the holder, the broker and the texts at hand.
  form::Setup setup;
};

// Builds the main window, runs the event loop of the QApplication that must
// exist until the window is closed, then tears it down. Returns kExitOk, or
// form::kExitWindowFailure after the last-chance box.
int RunMainWindow(const RunOptions& options);

// The program with its window: a QApplication, the units' start, the
// window with `extra_ports` (--port) added and `mqtt`'s broker if any, the
// event loop, the exit code. The program's main thread, once its command
// line asked for the window.
int RunWindow(int argc, char** argv, std::vector<std::string> extra_ports, std::optional<mqtt::Settings> mqtt);

}  // namespace kalimbor::window
