// The main window's declaration.
#pragma once

#include "app/form_declaration.h"

namespace kalimbor::app {

const FormDecl& Form1Declaration();

}  // namespace kalimbor::app
