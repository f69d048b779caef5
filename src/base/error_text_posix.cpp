#include <system_error>

#include "base/error_text.h"

namespace kalimbor::base {

std::string ErrorText(int error) { return std::generic_category().message(error); }

// On POSIX the system's numbers are errno's too.
std::string ErrorText(const std::system_error& failure) { return ErrorText(failure.code().value()); }

}  // namespace kalimbor::base
