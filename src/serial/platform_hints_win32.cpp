#include "serial/platform_hints.h"

namespace kalimbor::serial {

// Windows opens a COM port for one program at a time and does not say
// which holds it.
std::string_view HeldByAnotherHint() {
  return "Another program holds the port: end it, or close the port in it, and try again.";
}

}  // namespace kalimbor::serial
