/*
 * Checks the environment for a usable display before start-up, then takes over Qt's message
 * handler while a guard lives. The first check only reads variables, so a display that is named
 * but does not work gets past it; Qt's fatal message then ends the process from inside the
 * handler. Both paths print one line to the error stream and give the same exit code. The handler
 * is a plain function, so the guard shares the previous handler and the held messages with it
 * through file-level variables.
 */
#include "window/display_check.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace kalimbor::window {

namespace {

constexpr std::string_view kUseSend = "; to send from a script use --send";

// A variable set to an empty string counts as unset, so DISPLAY="" names no display.
bool Set(const Environment& environment, const char* name) {
  const std::optional<std::string> value = environment(name);
  return value && !value->empty();
}

QtMessageHandler previous_handler = nullptr;
// Qt's messages while the guard lives, told once the start went well: a
// failed start says one line, not Qt's several.
std::vector<std::pair<QtMsgType, QString>> held_messages;

void EndOnFatal(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
  if (type != QtFatalMsg) {
    held_messages.emplace_back(type, message);
    return;
  }
  const QByteArray display = qgetenv("DISPLAY");
  std::fprintf(stderr, "kalimbor: the display %s cannot be used%s\n", display.isEmpty() ? "named" : display.constData(),
               kUseSend.data());
  std::fflush(stderr);
  // Ends here with the program's own code, since Qt aborts once a handler returns from a fatal
  // message. No destructors or exit handlers run, hence the flush before it.
  std::_Exit(kExitNoDisplay);
}

}  // namespace

Environment ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    // Read before any thread of the program's own starts.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> NoDisplayLine(const Environment& environment) {
  const bool x11 = Set(environment, "DISPLAY");
  const bool wayland = Set(environment, "WAYLAND_DISPLAY");
  const std::string platform = environment("QT_QPA_PLATFORM").value_or(std::string());
  // "xcb", "wayland", "wayland;xcb", and options after a colon.
  const bool wants_x11 = platform.empty() || platform.find("xcb") != std::string::npos;
  const bool wants_wayland = platform.empty() || platform.find("wayland") != std::string::npos;
  if (!wants_x11 && !wants_wayland) return std::nullopt;  // a platform of its own
  // One usable display is enough: "wayland;xcb" with only DISPLAY set passes, while "xcb" with
  // only WAYLAND_DISPLAY set is refused with "DISPLAY is unset".
  if ((wants_x11 && x11) || (wants_wayland && wayland)) return std::nullopt;
  std::string unset;
  if (wants_x11 && wants_wayland) {
    unset = "DISPLAY and WAYLAND_DISPLAY are unset";
  } else {
    unset = wants_x11 ? "DISPLAY is unset" : "WAYLAND_DISPLAY is unset";
  }
  return "kalimbor: no display (" + unset + ")" + std::string(kUseSend);
}

std::optional<int> RefuseWithoutDisplay(const Environment& environment, std::FILE* err) {
  const std::optional<std::string> line = NoDisplayLine(environment);
  if (!line) return std::nullopt;
  std::fprintf(err, "%s\n", line->c_str());
  std::fflush(err);
  return kExitNoDisplay;
}

DisplayStartGuard::DisplayStartGuard() { previous_handler = qInstallMessageHandler(&EndOnFatal); }

DisplayStartGuard::~DisplayStartGuard() {
  // Restored before the replay, so a message raised meanwhile is not held again.
  qInstallMessageHandler(previous_handler);
  for (const auto& [type, message] : std::exchange(held_messages, {})) {
    if (previous_handler != nullptr) previous_handler(type, QMessageLogContext(), message);
  }
}

}  // namespace kalimbor::window
