/*
 * Turns failures into message boxes. Guard() catches whatever a handler throws and hands its
 * description to ShowFailure(); the last-chance and run-time error boxes are called directly and
 * are not placed over the window.
 */
#include "form/shell.h"

#include "runtime/units.h"

namespace kalimbor::form {

void Shell::Guard(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (...) {
    // Building the texts and showing the box can throw in turn, and an exception leaving this
    // noexcept function would end the program through std::terminate.
    try {
      // Has to run inside the catch block, while the exception is still the current one.
      const runtime::Failure failure = runtime::DescribeCurrentException();
      ShowFailure(failure.message, runtime::FailureDetails(failure));
    } catch (...) {
      // Nothing more can be shown (out of memory): the program goes on.
    }
  }
}

void Shell::ShowFailure(std::string_view message, std::string_view hint) {
  boxes_.Show({.caption = title_,
               .text = runtime::FailureText(message),
               .details = std::string(hint),
               .button = runtime::BuiltInText(catalogue::BuiltIn::kOk)});
}

void Shell::ShowLastChance(const runtime::Failure& failure) {
  boxes_.Show({.caption = runtime::BuiltInText(catalogue::BuiltIn::kApplicationError),
               .text = failure.class_name + ": " + runtime::FailureText(failure.message),
               .button = runtime::BuiltInText(catalogue::BuiltIn::kOk),
               .over_window = false});
}

void Shell::ShowRunTimeError(std::string_view description) {
  boxes_.Show({.caption = runtime::BuiltInText(catalogue::BuiltIn::kRuntimeErrorCaption),
               .text = runtime::RunTimeErrorText(description),
               .button = runtime::BuiltInText(catalogue::BuiltIn::kOk),
               .over_window = false});
}

}  // namespace kalimbor::form
