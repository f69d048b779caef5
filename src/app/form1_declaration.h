// The main window's declaration: constant data, readable from any thread.
#pragma once

#include "app/form_declaration.h"

namespace kalimbor::app {

const FormDecl& Form1Declaration();

}  // namespace kalimbor::app
