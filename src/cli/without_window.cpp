#include "cli/without_window.h"

#include <cstdio>

#include "cli/list_ports.h"
#include "cli/messages_command.h"
#include "cli/send_command.h"
#include "cli/serve.h"
#include "comm/platform/platform.h"
#include "config/port_memory.h"
#include "runtime/units.h"

namespace kalimbor::cli {

namespace {

std::optional<std::string> RememberedPort() { return config::PortMemory().Last(); }

// --send and --message: no window, no display, no box. The units
// start as for the window, so the failures read as its boxes would, in the
// same language.
int Send(const CommandLine& line) {
  if (const std::optional<runtime::Failure> failure = runtime::StartUnits()) {
    WriteText(stderr, runtime::RunTimeErrorText(failure->message) + '\n');
    return runtime::kExitUnitFailure;
  }
  SendContext context;
  // Only a send without --port goes to the remembered port.
  if (line.ports.empty()) context.remembered = RememberedPort();
  if (line.action == CommandLine::Action::kSendMessage) return RunMessageCommand(line, ReadSavedMessages(), context);
  return RunSendCommand(line, context);
}

}  // namespace

std::optional<int> RunWithoutWindow(const CommandLine& line) {
  if (const std::optional<int> printed = RunPrintingActions(line, stdout, stderr)) return printed;
  switch (line.action) {
    case CommandLine::Action::kListPorts:
      return ListPorts(
          comm::platform::FindPorts(),
          [](std::string_view name) { return comm::platform::Ports().PresentDevice(name); }, stdout);
    case CommandLine::Action::kSend:
    case CommandLine::Action::kSendMessage:
      return Send(line);
    case CommandLine::Action::kListMessages:
      return ListMessages(ReadSavedMessages(), stdout, stderr);
    case CommandLine::Action::kServe:
      return RunServe(line, line.ports.empty() ? RememberedPort() : std::nullopt);
    default:
      return std::nullopt;
  }
}

}  // namespace kalimbor::cli
