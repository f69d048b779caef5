// Modules of the program's own, loaded at run time only when they are
// wanted (the window, the MQTT client), so that what does without them
// maps none of their libraries. Found from the program's own directory, as
// the kernel names it: nothing from outside chooses the code that is
// loaded. The program's main thread.
#pragma once

#include <string>
#include <string_view>

namespace kalimbor::base {

// The module `name` beside the program (a build tree), else in
// ../lib/kalimbor (an installed copy), loaded and never unloaded; its entry
// `entry`. nullptr, with `failure` saying why, when it cannot be had, and
// when the program's own directory cannot be found: then nothing is loaded.
void* ModuleEntry(std::string_view name, const char* entry, std::string& failure);

}  // namespace kalimbor::base
