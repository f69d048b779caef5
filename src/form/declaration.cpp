/*
 * Checks a form declaration in two passes and throws at the first fault. The first pass gathers
 * the names while it checks handlers, tab orders and duplicates; the second looks up references in
 * the finished sets, so a lamp may come before its port.
 */
#include "form/declaration.h"

#include <set>
#include <stdexcept>
#include <string>

namespace kalimbor::form {

namespace {

[[noreturn]] void BadDeclaration(const ControlDecl& control, const std::string& what) {
  throw std::runtime_error("control " + std::string(control.name) + ": " + what);
}

}  // namespace

bool HasEvent(ControlKind kind) {
  return kind == ControlKind::kButton || kind == ControlKind::kEdit || kind == ControlKind::kComboBox;
}

void CheckDeclaration(const FormDecl& decl, const HandlerExists& handler_exists) {
  // The sets hold views into the names of `decl`, which outlives them here.
  std::set<std::string_view> controls;
  std::set<std::string_view> ports;
  std::set<int> tab_orders;
  for (const ControlDecl& control : decl.controls) {
    if (control.kind == ControlKind::kComPort) {
      if (!ports.insert(control.name).second) BadDeclaration(control, "name taken");
      continue;
    }
    // An empty event name passes without asking handler_exists.
    if (HasEvent(control.kind) && !control.on_event.empty() && !handler_exists(control.on_event)) {
      BadDeclaration(control, "no handler " + std::string(control.on_event));
    }
    // Negative orders are never recorded, so several controls may share -1, while a second 0 is
    // refused.
    if (control.tab_order >= 0 && !tab_orders.insert(control.tab_order).second) {
      BadDeclaration(control, "tab order taken");
    }
    if (!controls.insert(control.name).second) BadDeclaration(control, "name taken");
  }
  // References between components, once all are known.
  for (const ControlDecl& control : decl.controls) {
    if (control.kind == ControlKind::kLabel && !control.names.empty() && !controls.contains(control.names)) {
      BadDeclaration(control, "no control " + std::string(control.names));
    }
    // A lamp without a port name is accepted and stays unbound.
    if (control.kind == ControlKind::kComLed && !control.led.com_port.empty() &&
        !ports.contains(control.led.com_port)) {
      BadDeclaration(control, "no such port");
    }
  }
}

}  // namespace kalimbor::form
