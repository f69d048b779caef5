#include "runtime/units.h"

#include <array>
#include <string_view>

#include "serial/comport_texts.h"

namespace kalimbor::runtime {

std::optional<Failure> StartUnits() {
  try {
    // Called inside the try, so a throw while the environment is read is returned as a Failure
    // too.
    return StartUnits(catalogue::SettingsFromEnvironment());
  } catch (...) {
    return DescribeCurrentException();
  }
}

std::optional<Failure> StartUnits(const catalogue::Settings& settings) {
  try {
    catalogue::Install(catalogue::Catalogue(settings));
    serial::StartComPortUnit();
    // Every other catalogue file is read here, while a broken one can still
    // end the program before any window exists.
    catalogue::Current().ResolveBuiltIns();
  } catch (...) {
    return DescribeCurrentException();
  }
  return std::nullopt;
}

std::string RunTimeErrorText(std::string_view description) {
  const std::array<catalogue::FormatArg, 2> args = {static_cast<long long>(kExitUnitFailure), description};
  return catalogue::Format(catalogue::Current().Text(catalogue::BuiltIn::kRuntimeError), args);
}

std::string BuiltInText(catalogue::BuiltIn text) { return std::string(catalogue::Current().Text(text)); }

}  // namespace kalimbor::runtime
