/*
 * Takes the window from its setup to the exit code. ProgramSetup gathers what the program offers,
 * SetUp hands each part that is there to the form, and RunMainWindow builds, shows, runs and
 * dismantles the window through the front end. A throw while building or dismantling ends in the
 * last-chance box and kExitWindowFailure, while a broker that reports it cannot start leaves the
 * window running.
 */
#include "form/main_window.h"

#include <utility>

#include "config/history.h"
#include "config/port_memory.h"
#include "config/saved_messages.h"
#include "holder/place.h"
#include "runtime/failure.h"

namespace kalimbor::form {

Setup ProgramSetup(config::PortMemory& memory, std::vector<std::string> extra_ports,
                   std::optional<mqtt::Settings> mqtt) {
  Setup setup;
  setup.ports = ports::PlatformPorts();
  setup.extra_ports = std::move(extra_ports);
  setup.remembered = memory.Last();
  setup.remember = [&memory](const std::string& name) { memory.Remember(name); };
  setup.holder_directory = holder::ListenDirectory();
  setup.mqtt = std::move(mqtt);
  setup.history_file = config::History::DefaultFile();
  setup.messages_file = config::SavedMessages::DefaultFile();
  return setup;
}

std::optional<std::string> SetUp(TForm1& form, const Setup& setup) {
  if (setup.ports) form.SetUpPorts(*setup.ports, setup.extra_ports, setup.remembered, setup.remember);
  if (setup.holder_directory) form.SetUpHolder(*setup.holder_directory, &ports::StableNameNow);
  std::optional<std::string> broker_failure;
  // Comes after the ports: the broker's link reads the port's name when it is made, so its first
  // status already has the chosen one.
  if (setup.mqtt) broker_failure = form.SetUpMqtt(*setup.mqtt);
  // The saved messages hang on the history file too: without one, neither is set up.
  if (!setup.history_file.empty()) form.SetUpTexts(setup.history_file, setup.messages_file);
  return broker_failure;
}

int RunMainWindow(FrontEnd& front, Shell& shell, const FormDecl& decl, const Setup& setup,
                  const std::function<void()>& started) {
  try {
    front.Build(decl);
    if (std::optional<std::string> failure = SetUp(front.Form(), setup)) {
      // The window works on without the broker; the user hears why.
      front.Host().Post([&shell, text = "MQTT: " + *failure] { shell.ShowFailure(text); });
    }
  } catch (...) {
    const runtime::Failure failure = runtime::DescribeCurrentException();
    // The model lets go of its port quietly as it goes.
    front.Form().ReleaseViews();
    front.DestroyControls();
    shell.ShowLastChance(failure);
    return kExitWindowFailure;
  }

  front.Show();
  if (started) front.Host().Post(started);
  front.Run();

  int exit_code = runtime::kExitOk;
  try {
    // The form lets go of its views while the controls still exist; Teardown comes last, once they
    // are destroyed.
    front.Form().ReleaseViews();
    front.DestroyControls();
    front.Form().Teardown();
  } catch (...) {
    shell.ShowLastChance(runtime::DescribeCurrentException());
    exit_code = kExitWindowFailure;
  }
  return exit_code;
}

}  // namespace kalimbor::form
