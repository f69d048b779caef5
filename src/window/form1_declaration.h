// The main window's declaration: constant data, readable from any thread.
#pragma once

#include "window/form_declaration.h"

namespace kalimbor::window {

const FormDecl& Form1Declaration();

}  // namespace kalimbor::window
