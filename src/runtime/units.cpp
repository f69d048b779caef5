/*
 * Starts the catalogue and the serial unit, and fetches texts from the catalogue. An exception
 * during the start becomes a returned Failure. Steps done before a failure stay done, as nothing
 * is rolled back.
 */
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

QString RunTimeErrorText(const QString& description) {
  // The view in args points into utf8, which must live until Format has returned.
  const QByteArray utf8 = description.toUtf8();
  const std::array<catalogue::FormatArg, 2> args = {
      static_cast<long long>(kExitUnitFailure),
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))};
  return QString::fromStdString(catalogue::Format(catalogue::Current().Text(catalogue::BuiltIn::kRuntimeError), args));
}

QString BuiltInText(catalogue::BuiltIn text) {
  const std::string_view shown = catalogue::Current().Text(text);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace kalimbor::runtime
