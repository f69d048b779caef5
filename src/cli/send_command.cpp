#include "cli/send_command.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error_text.h"
#include "cli/command_line.h"
#include "comm/errors.h"
#include "comm/platform/platform.h"
#include "display/display_text.h"
#include "holder/client.h"
#include "holder/place.h"
#include "ports/port_rows.h"
#include "runtime/failure.h"
#include "serial/comport.h"
#include "serial/display_line.h"
#include "wire/frame.h"

namespace kalimbor::cli {

namespace {

// A longer line holds more characters than the display takes, whatever
// form C joins: it joins a few code points into one at most, and each is
// at most four bytes.
constexpr std::size_t kMaxLineBytes = std::size_t{64} * 1024;

constexpr std::string_view kProgram = "kalimbor";

// The port a send goes to when none is given and none remembered: the one
// the window starts on.
constexpr std::string_view kDefaultPort = "COM1";

int UsageProblem(std::FILE* err, const std::string& problem) {
  WriteText(err, std::string(kProgram) + ": " + problem + "\n");
  return kExitUsage;
}

// "kalimbor: PORT: MESSAGE", the message as the failure box shows it, then
// the hint as its own line: a journal keeps which port failed.
std::string FailureLines(const runtime::Failure& failure, const std::string& port) {
  std::string text = std::string(kProgram) + ": " + OneLine(failure.port.empty() ? port : failure.port) + ": " +
                     runtime::FailureText(failure.message) + "\n";
  if (!failure.hint.empty()) text += failure.hint + '\n';
  return text;
}

void RealSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

int Succeeded(const CommandLine& line, const SendContext& context, const std::string& held, const std::string& port) {
  if (line.verbose &&
      !WriteText(context.out, std::string(kProgram) + ": sent \"" + OneLine(held) + "\" to " + OneLine(port) + "\n")) {
    return kExitNotPrinted;
  }
  return runtime::kExitOk;
}

struct HolderSend {
  bool handled = false;  // a holder was there: it answered, or it failed to
  std::string failure;   // what goes to standard error; empty: the frame went out
};

// The hand-over to the program that holds `port`, if one does. It gets as
// long as its queue and the write may take, and no longer.
HolderSend SendThroughHolder(const std::vector<std::string>& directories, const std::string& port,
                             const std::string& held, std::size_t frame_size) {
  std::vector<std::string> names = {ports::StableNameNow(port)};
  if (port != names.front()) names.push_back(port);
  const auto write_limit = serial::WriteDeadline(serial::kDisplaySettings.Timeouts, frame_size, comm::Clock::now());
  const auto each = serial::kPauseBeforeWrite + serial::kPauseAfterWrite;
  const auto deadline =
      write_limit.value_or(comm::Clock::now()) + each * (holder::kQueue + 1) + std::chrono::seconds(1);
  for (const std::string& name : names) {
    const holder::HandedOver handed = holder::HandOver(directories, name, held, deadline);
    switch (handed.outcome) {
      case holder::HandedOver::Outcome::kNoHolder:
        continue;
      case holder::HandedOver::Outcome::kAnswered:
        if (handed.answer.ok) return {true, {}};
        return {true, handed.answer.message + '\n' + (handed.answer.hint.empty() ? "" : handed.answer.hint + '\n')};
      case holder::HandedOver::Outcome::kFailed: {
        const std::string why = comm::Means(handed.error, comm::Error::kTimedOut) ? "did not answer in time"
                                                                                  : base::ErrorText(handed.error);
        std::string failure(kProgram);
        failure.append(": the program that holds ").append(port).append(" (").append(handed.path).append(") ");
        failure.append(why).append("\n");
        return {true, failure};
      }
    }
  }
  return {};
}

// The window's connect, send and disconnect in one go. Every failure is
// kept in the order it came, and RTS is still dropped and the port closed
// after one, as a disconnect would.
std::vector<runtime::Failure> SendFrame(comm::Comm& comm, const std::string& port_name, const std::string& frame,
                                        const std::function<void(std::chrono::milliseconds)>& sleep) {
  std::vector<runtime::Failure> failures;
  // No event loop: nothing here shows the lines, so no event thread runs.
  serial::TComPort port(comm);
  port.Settings = serial::kDisplaySettings;
  port.Settings.Events = 0;
  port.SetPort(port_name);
  try {
    port.Open();
    port.SetRTS(true);
    port.PurgeInput();
    // The window's pause before the write; the one after it only keeps
    // the window's status up, and a script has none.
    sleep(serial::kPauseBeforeWrite);
    port.Write(frame);
  } catch (...) {
    failures.push_back(runtime::DescribeCurrentException());
  }
  if (port.Connected()) {
    try {
      port.SetRTS(false);
    } catch (...) {
      failures.push_back(runtime::DescribeCurrentException());
    }
    try {
      port.Close();
    } catch (...) {
      // The component's destructor closes the handle that stays open.
      failures.push_back(runtime::DescribeCurrentException());
    }
  }
  return failures;
}

}  // namespace

InputLine ReadOneLine(std::FILE* in) {
  std::string data;
  std::array<char, 4096> chunk{};
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
    data.append(chunk.data(), got);
    // Said at once: a writer that never ends must not hold the program.
    if (const auto end = data.find('\n'); end != std::string::npos && end + 1 < data.size()) {
      return {{}, "standard input has more than one line"};
    }
    if (data.size() > kMaxLineBytes) {
      return {{}, "the text has more than the " + std::to_string(display::kMaxDisplayText) + " characters allowed"};
    }
    if (got < chunk.size()) {
      if (std::ferror(in) != 0) {
        const std::error_code error(errno, std::generic_category());
        return {{}, "standard input cannot be read: " + error.message()};
      }
      break;
    }
  }
  // No line at all is not the empty text: a writer that failed says nothing.
  if (data.empty()) return {{}, "standard input has no line"};
  if (data.back() == '\n') {
    data.pop_back();
    if (!data.empty() && data.back() == '\r') data.pop_back();
  }
  return {std::move(data), {}};
}

std::string SendPort(const CommandLine& line, const std::optional<std::string>& remembered) {
  if (!line.ports.empty()) return line.ports.front();
  if (remembered) return *remembered;
  return std::string(kDefaultPort);
}

int RunSendCommand(const CommandLine& line, const SendContext& context) {
  std::string given = line.send_text;
  if (line.SendsStandardInput()) {
    InputLine input = ReadOneLine(context.in);
    if (!input.problem.empty()) return UsageProblem(context.err, input.problem);
    given = std::move(input.bytes);
  }
  const display::ScriptText text = display::TextFromBytes(given);
  if (text.problem != display::ScriptText::Problem::kNone) {
    return UsageProblem(context.err, display::ProblemText(text, display::kMaxDisplayText));
  }

  const std::string port = SendPort(line, context.remembered);
  const std::string& held = text.held;
  const std::string frame = wire::BuildFrame(text.bytes);
  // A program that holds the port takes the text: the device is never
  // opened behind its back, which would drop its RTS.
  const std::vector<std::string> directories = context.holder_directories.value_or(holder::SenderDirectories());
  if (!directories.empty()) {
    const HolderSend handed = SendThroughHolder(directories, port, held, frame.size());
    if (handed.handled) {
      if (!handed.failure.empty()) {
        WriteText(context.err, handed.failure);
        return kExitSendFailed;
      }
      return Succeeded(line, context, held, port);
    }
  }
  comm::Comm& comm = context.comm != nullptr ? *context.comm : comm::platform::Ports();
  const auto sleep = context.sleep ? context.sleep : std::function<void(std::chrono::milliseconds)>(&RealSleep);
  const std::vector<runtime::Failure> failures = SendFrame(comm, port, frame, sleep);
  if (!failures.empty()) {
    std::string lines;
    for (const runtime::Failure& failure : failures) lines += FailureLines(failure, port);
    WriteText(context.err, lines);
    return kExitSendFailed;
  }
  return Succeeded(line, context, held, port);
}

}  // namespace kalimbor::cli
