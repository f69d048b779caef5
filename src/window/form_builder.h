// Turns a window declaration into widgets: the window's own settings, then
// each control in declaration order, the tab order, and the bindings of
// declared events to handlers. It knows no window in particular: what it
// made comes back by name, as widgets and as the form model's views. The
// declaration's components that are no controls (the serial port) are the
// model's. User-interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "form/form1.h"
#include "form/form_declaration.h"
#include "form/views.h"

namespace kalimbor::window {

// What a declared event runs: the handler published under a name, called
// with the view of the control that raised the event. Empty when there is
// none.
using HandlerFor = std::function<std::function<void(form::View* sender)>(std::string_view name)>;

struct BuiltForm {
  // The scrolled client area, which the controls are children of.
  QWidget* surface = nullptr;
  std::map<std::string, QPointer<QWidget>, std::less<>> controls;
  // The same controls as the model's views.
  form::Views views;
  // In creation order: windows of their own, and those drawn on the surface.
  std::vector<QPointer<QWidget>> windowed;
  std::vector<QPointer<QWidget>> drawn;
  // The controls that take the focus, in tab order.
  std::vector<QPointer<QWidget>> tab_order;
};

// Builds the controls of `decl`, which form::CheckDeclaration has passed,
// into `window`, scaled by `scale` (the screen's density over the declared
// one).
BuiltForm BuildForm(QWidget& window, const form::FormDecl& decl, double scale, const HandlerFor& handler_for);

}  // namespace kalimbor::window
