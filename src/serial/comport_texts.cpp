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

}  // namespace

std::string_view ComTextOf(ComText text) { return kTexts.at(static_cast<std::size_t>(text)); }

std::string FormatErrorSuffix(int error) { return " (win error code: " + std::to_string(error) + ")"; }

std::string ComMessage(ComText text, int error) {
  std::string message(ComTextOf(text));
  message += FormatErrorSuffix(error);
  return message;
}

std::string ThreadCreationMessage(std::string_view description) {
  std::string message = "Thread creation error: ";
  message += description;
  return message;
}

}  // namespace kalimbor::serial
