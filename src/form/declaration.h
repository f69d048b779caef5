// What every front end's builder takes from a declaration before it makes
// a control: a check of the whole declaration, so that a faulty one fails
// the same way whichever toolkit builds it. Pure functions: any thread.
#pragma once

#include <functional>
#include <string_view>

#include "form/form_declaration.h"

namespace kalimbor::form {

// Whether a handler is published under a name.
using HandlerExists = std::function<bool(std::string_view name)>;

// Throws std::runtime_error ("control NAME: WHAT") at the first fault, in
// declaration order: a button, an edit or a combo box whose event names a
// handler `handler_exists` does not know, a name or a tab order taken
// twice (ports have names of their own), then a label that names no
// control and a lamp bound to no port.
void CheckDeclaration(const FormDecl& decl, const HandlerExists& handler_exists);

// The declared events: a button's click, an edit's and a combo box's
// change; labels and lamps raise none.
[[nodiscard]] bool HasEvent(ControlKind kind);

}  // namespace kalimbor::form
