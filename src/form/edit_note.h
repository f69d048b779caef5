// The note by the edit box: what an edit changed of what was typed or
// pasted, in the window's words. Pure function: any thread.
#pragma once

#include <string>

#include "form/views.h"

namespace kalimbor::form {

// "Displej zobrazí najviac 128 znakov." for an edit cut at `max_length`,
// then which characters became "?" (the first three, a nonspacing mark on
// a dotted circle); empty for an edit that changed nothing.
std::string EditNoteText(const EditAdjustment& adjustment, int max_length);

}  // namespace kalimbor::form
