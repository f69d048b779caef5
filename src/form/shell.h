// What the shell around the window decides, whatever toolkit shows it: the
// failure box around every handler, the last-chance box and the run-time
// error box, with their texts, and the exit code of a window that failed.
//
// User-interface thread throughout.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "form/views.h"
#include "runtime/failure.h"

namespace kalimbor::form {

inline constexpr int kExitWindowFailure = 1;  // built or destroyed with a failure

class Shell {
 public:
  // `title` captions the failure boxes; `boxes` shows them.
  Shell(std::string title, FailureBoxView& boxes) : title_(std::move(title)), boxes_(boxes) {}

  [[nodiscard]] const std::string& Title() const { return title_; }

  // Runs `handler`. A failure that escapes it ends it there and is shown in
  // the failure box; nothing it did before is undone. Never throws.
  void Guard(const std::function<void()>& handler) noexcept;

  // Caption: the title; the message as a failure reads (runtime::
  // FailureText); the hint (the port, then how to fix it) below it.
  void ShowFailure(std::string_view message, std::string_view hint = {});

  // The box for a failure outside the event loop, captioned
  // "Application Error", with the failure's class name and message.
  void ShowLastChance(const runtime::Failure& failure);

  // The run-time error box for a failure while the units start, captioned
  // "Error": the exit code and what went wrong. No window exists yet.
  void ShowRunTimeError(std::string_view description);

 private:
  std::string title_;
  FailureBoxView& boxes_;
};

}  // namespace kalimbor::form
