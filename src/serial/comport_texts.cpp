#include "serial/comport_texts.h"

#include <array>
#include <cstddef>

namespace kalimbor::serial {

namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(ComText::kCount)> kTexts = {
    "Unable to open com port",
    "SetupComm function failed",
    "SetCommState function failed",
    "SetCommTimeouts failed",
    "GetCommModemStatus function failed",
    "PurgeComm function failed",
    "EscapeCommFunction function failed",
    "WriteFile function failed",
};

constexpr std::string_view kErrorSuffix = " (win error code: %d)";

}  // namespace

std::string_view ComTextOf(ComText text) { return kTexts.at(static_cast<std::size_t>(text)); }

std::string_view ErrorSuffixFormat() { return kErrorSuffix; }

std::string FormatErrorSuffix(int error) {
  // Only %d and %% are meaningful in the suffix; the number is substituted
  // here rather than by printf so no format text can read a missing argument.
  const std::string_view format = ErrorSuffixFormat();
  std::string out;
  out.reserve(format.size() + 8);
  bool number_done = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      if (format[i + 1] == 'd' && !number_done) {
        out += std::to_string(error);
        number_done = true;
        ++i;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

std::string ComMessage(ComText text, int error) {
  std::string message(ComTextOf(text));
  message += FormatErrorSuffix(error);
  return message;
}

}  // namespace kalimbor::serial
