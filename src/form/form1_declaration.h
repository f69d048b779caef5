// The main window's declaration: constant data, readable from any thread.
#pragma once

#include "form/form_declaration.h"

namespace kalimbor::form {

const FormDecl& Form1Declaration();

}  // namespace kalimbor::form
