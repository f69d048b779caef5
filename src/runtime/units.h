// The units' start, before any window and before a script's send: the
// catalogue takes its language and directory, the serial component passes
// its texts through it, and the built-in texts are looked up too, so that
// every catalogue file is read now and a broken one ends the program before
// anything else happens.
// User-interface thread, or the program's main thread, before any window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "runtime/failure.h"

namespace kalimbor::runtime {

// Returns what went wrong, or nullopt.
std::optional<Failure> StartUnits(const catalogue::Settings& settings);
// The same with the settings from the environment.
std::optional<Failure> StartUnits();

// The run-time error's text for a failure while the units start: the exit
// code and `description`, through the catalogue; in UTF-8. After StartUnits() has
// returned, failed or not.
std::string RunTimeErrorText(std::string_view description);

// A built-in text of the boxes as the catalogue gives it.
std::string BuiltInText(catalogue::BuiltIn text);

}  // namespace kalimbor::runtime
