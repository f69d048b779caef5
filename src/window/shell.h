// The application shell: start-up, the failure message box around every
// handler, the last-chance box and exit codes, shutdown.
//
// User-interface thread throughout.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

#include "comm/comm.h"
#include "mqtt/settings.h"
#include "runtime/failure.h"
#include "window/form1.h"
#include "window/form_declaration.h"

class QMessageBox;

namespace kalimbor::window {

inline constexpr int kExitWindowFailure = 1;  // built or destroyed with a failure

// The application's icon, the drawing the desktop shows for it, at the
// sizes title bars and taskbars ask for. Read as PNG by name, so Qt neither
// tries its image-format plugins nor looks the file type up.
QIcon ApplicationIcon();

// The file name of `executable_path`, cut before its first ".", with every
// character after the first in lower case.
QString ApplicationTitle(const QString& executable_path);

// Reads and answers a message box in place of its modal wait (tests).
using BoxAnswerer = std::function<void(QMessageBox& box)>;

class Shell {
 public:
  explicit Shell(QString title) : title_(std::move(title)) {}

  [[nodiscard]] const QString& Title() const { return title_; }
  void SetAnswerer(BoxAnswerer answerer) { answerer_ = std::move(answerer); }

  // Runs `handler`. A failure that escapes it ends it there and is shown in
  // the failure box; nothing it did before is undone. Never throws.
  void Guard(const std::function<void()>& handler) noexcept;

  // Caption: the title; a stop icon, one OK button; every window of the
  // program is blocked while it is open, and the focus returns after. The
  // hint (the port, then how to fix it) goes below the message, smaller,
  // one line for each of its lines.
  void ShowFailure(const QString& message, const QString& hint = {});

  // The box for a failure outside the event loop, captioned
  // "Application Error", with the failure's class name and message.
  void ShowLastChance(const runtime::Failure& failure);

  // The run-time error box for a failure while the units start, captioned
  // "Error": the exit code and what went wrong. No window exists yet.
  // User-interface thread.
  void ShowRunTimeError(const QString& description);

 private:
  void Exec(QMessageBox& box);

  QString title_;
  BoxAnswerer answerer_;
};

struct RunOptions {
  comm::Comm* comm = nullptr;             // nullptr: the platform's
  const FormDecl* declaration = nullptr;  // nullptr: the main window's
  Sleeper sleep;                          // empty: a real sleep
  BoxAnswerer answerer;                   // empty: boxes wait for the user
  // Called from the event loop once the window is shown (tests drive and
  // close the window from here).
  std::function<void(TForm1& form)> started;
  // The ports beyond the declared names; none without a source.
  std::optional<ports::PortSource> ports;
  QStringList extra_ports;            // --port, the first chosen
  std::optional<QString> remembered;  // the port of the last connect
  std::function<void(const QString&)> remember;
  // Where the window takes texts from other programs; none without one.
  std::optional<std::string> holder_directory;
  // The broker it takes texts from too, with --mqtt.
  std::optional<mqtt::Settings> mqtt;
  // The texts sent before and the saved messages; none when empty.
  QString history_file;
  QString messages_file;
};

// Builds the main window, runs the event loop of the QApplication that must
// exist until the window is closed, then tears it down. Returns kExitOk, or
// kExitWindowFailure after the last-chance box.
int RunMainWindow(const RunOptions& options);

// The program with its window: a QApplication, the units' start, the
// window with `extra_ports` (--port) added and `mqtt`'s broker if any, the
// event loop, the exit code. The program's main thread, once its command
// line asked for the window.
int RunWindow(int argc, char** argv, const QStringList& extra_ports, const std::optional<mqtt::Settings>& mqtt);

}  // namespace kalimbor::window
