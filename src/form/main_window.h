// The main window's run, whatever toolkit draws it: built, set up with what
// the program gives it, shown, run until it is closed, torn down; failures
// shown through the shell, and the exit code. A front end gives the
// toolkit's side of each step (FrontEnd) and its views.
//
// User-interface thread throughout.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "form/form1.h"
#include "form/form_declaration.h"
#include "form/shell.h"
#include "form/views.h"
#include "mqtt/settings.h"
#include "ports/port_rows.h"

namespace kalimbor::config {
class PortMemory;
}  // namespace kalimbor::config

namespace kalimbor::form {

// What the main window is set up with beyond its declaration.
struct Setup {
  // The ports beyond the declared names; none without a source.
  std::optional<ports::PortSource> ports;
  std::vector<std::string> extra_ports;   // --port, the first chosen
  std::optional<std::string> remembered;  // the port of the last connect
  std::function<void(const std::string&)> remember;
  // Where the window takes texts from other programs; none without one.
  std::optional<std::string> holder_directory;
  // The broker it takes texts from too, with --mqtt.
  std::optional<mqtt::Settings> mqtt;
  // The texts sent before and the saved messages; none when empty.
  std::string history_file;
  std::string messages_file;
};

// The program's own: the platform's ports, the port remembered in `memory`
// (which must outlive the window), the holder's directory, and the texts
// in the user's configuration directory.
Setup ProgramSetup(config::PortMemory& memory, std::vector<std::string> extra_ports,
                   std::optional<mqtt::Settings> mqtt);

// Sets `form` up with `setup`, once its views are bound and before the
// window is shown. Returns what keeps the broker from starting, which the
// window shows once it runs, or nullopt. Throws what a step throws.
std::optional<std::string> SetUp(TForm1& form, const Setup& setup);

// The toolkit's side of the run.
class FrontEnd {
 public:
  FrontEnd() = default;
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  virtual ~FrontEnd() = default;

  // The model of the window, made with this front end's loop and host.
  virtual TForm1& Form() = 0;
  virtual StepHost& Host() = 0;
  // Builds the window of `decl`: TForm1::Build, then the toolkit's
  // controls, then TForm1::BindViews. Throws what they throw.
  virtual void Build(const FormDecl& decl) = 0;
  virtual void Show() = 0;
  // Runs the toolkit's event loop until the window is closed.
  virtual void Run() = 0;
  // Destroys the controls (TForm1::ReleaseViews has run).
  virtual void DestroyControls() = 0;
};

// Builds `decl` and sets it up with `setup`, shows it (then `started`, from
// the event loop), runs it until it is closed, then tears it down.
// Returns runtime::kExitOk, or kExitWindowFailure after the last-chance box
// of a failure while it is built or torn down.
int RunMainWindow(FrontEnd& front, Shell& shell, const FormDecl& decl, const Setup& setup,
                  const std::function<void()>& started = {});

}  // namespace kalimbor::form
