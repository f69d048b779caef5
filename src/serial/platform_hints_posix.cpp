#include "serial/platform_hints.h"

namespace kalimbor::serial {

// ModemManager and brltty take USB adapters unasked.
std::string_view HeldByAnotherHint() {
  return "Another program holds the port. ModemManager and brltty are known to take USB adapters.";
}

}  // namespace kalimbor::serial
