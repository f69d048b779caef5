// Turns a window declaration into widgets: the window's own settings, then
// each control in declaration order, the tab order, the bindings of
// declared events to handlers and of lamps to ports. It knows no window in
// particular: what it made comes back by name. User-interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/comm.h"
#include "serial/comport.h"
#include "window/form_declaration.h"

namespace kalimbor::window {

// What a declared event runs: the handler published under a name, called
// with the control that raised the event. Empty when there is none.
using HandlerFor = std::function<std::function<void(QObject* sender)>(std::string_view name)>;

struct BuiltForm {
  // The scrolled client area, which the controls are children of.
  QWidget* surface = nullptr;
  std::map<std::string, QPointer<QWidget>, std::less<>> controls;
  std::map<std::string, std::unique_ptr<serial::TComPort>, std::less<>> ports;
  // In creation order: windows of their own, and those drawn on the surface.
  std::vector<QPointer<QWidget>> windowed;
  std::vector<QPointer<QWidget>> drawn;
  // The controls that take the focus, in tab order.
  std::vector<QPointer<QWidget>> tab_order;
};

// Builds `decl` into `window`, scaled by `scale` (the screen's density over
// the declared one); ports are opened through `comm`. Throws
// std::runtime_error for a declaration that names an unknown handler or
// port, or gives a tab order twice.
BuiltForm BuildForm(QWidget& window, const FormDecl& decl, double scale, comm::Comm& comm,
                    const HandlerFor& handler_for);

}  // namespace kalimbor::window
