// The application shell: start-up, the failure message box around every
// handler, the last-chance box and exit codes, shutdown.
//
// User-interface thread throughout.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

#include "app/form1.h"
#include "app/form_declaration.h"
#include "catalogue/catalogue.h"
#include "comm/comm.h"

class QMessageBox;

namespace kalimbor::app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitWindowFailure = 1;  // built or destroyed with a failure
inline constexpr int kExitUnitFailure = 217;  // a failure while the units start

// The application's icon, the drawing the desktop shows for it, at the
// sizes title bars and taskbars ask for. Read as PNG by name, so Qt neither
// tries its image-format plugins nor looks the file type up.
QIcon ApplicationIcon();

// The file name of `executable_path`, cut before its first ".", with every
// character after the first in lower case.
QString ApplicationTitle(const QString& executable_path);

// The failure box's text: a "." is appended when the message's last
// character sorts after "." (so messages ending in ")" stay as they are).
QString FailureText(const QString& message);

// The run-time error's text for a failure while the units start: the exit
// code and `description`, through the catalogue. After StartUnits() has
// returned, failed or not.
QString RunTimeErrorText(const QString& description);

// What escaped: the exception's class name without namespaces, and its
// message. Call only inside a catch block.
struct Failure {
  QString class_name;
  QString message;
  QString hint;  // how to fix it, where the user can; else empty
};
Failure DescribeCurrentException();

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
  // program is blocked while it is open, and the focus returns after. A
  // hint goes below the message, as a second, smaller line.
  void ShowFailure(const QString& message, const QString& hint = {});

  // The box for a failure outside the event loop, captioned
  // "Application Error", with the failure's class name and message.
  void ShowLastChance(const Failure& failure);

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
  comm::CommApi* comm = nullptr;          // nullptr: the platform's
  const FormDecl* declaration = nullptr;  // nullptr: the main window's
  Sleeper sleep;                          // empty: a real sleep
  BoxAnswerer answerer;                   // empty: boxes wait for the user
  // Called from the event loop once the window is shown (tests drive and
  // close the window from here).
  std::function<void(TForm1& form)> started;
  // The ports beyond the declared names; none without a source.
  std::optional<PortSource> ports;
  QStringList extra_ports;            // --port, the first chosen
  std::optional<QString> remembered;  // the port of the last connect
  std::function<void(const QString&)> remember;
};

// Builds the main window, runs the event loop of the QApplication that must
// exist until the window is closed, then tears it down. Returns kExitOk, or
// kExitWindowFailure after the last-chance box.
int RunMainWindow(const RunOptions& options);

// The units' start, before any window: the catalogue unit takes its
// language and directory from `settings`, the serial component's unit passes
// its texts through the catalogue, and the built-in texts are looked up too,
// so that every catalogue file is read now. Returns what went wrong, or
// nullopt. User-interface thread, before any window.
std::optional<Failure> StartUnits(const catalogue::Settings& settings);
// The same with the settings from the environment.
std::optional<Failure> StartUnits();

// The program: its command line, then the window, or --send without one.
int RunProgram(int argc, char** argv);

}  // namespace kalimbor::app
