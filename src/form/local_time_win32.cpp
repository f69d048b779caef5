/*
 * Converts the clock's time into a struct of its own, so threads share no buffer; a failed
 * conversion gives "--:--".
 */
#include <ctime>

#include <array>

#include "form/local_time.h"

namespace kalimbor::form {

std::string LocalTimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_s(&local, &now) != 0) return "--:--";
  std::array<char, 8> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%H:%M", &local);
  return {text.data(), length};
}

}  // namespace kalimbor::form
