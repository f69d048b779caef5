#include "app/send_command.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "app/display_text.h"
#include "app/form1.h"
#include "app/form1_declaration.h"
#include "app/shell.h"
#include "comm/platform/platform.h"
#include "serial/comport.h"
#include "wire/frame.h"

namespace kalimbor::app {

namespace {

// A longer line holds more characters than the display takes, whatever
// form C joins: it joins a few code points into one at most, and each is
// at most four bytes.
constexpr std::size_t kMaxLineBytes = std::size_t{64} * 1024;

const QString kProgram = QStringLiteral("kalimbor");

// The declared serial port component, whose settings a send uses too.
ComPortDecl DeclaredPort() {
  const auto& controls = Form1Declaration().controls;
  const auto port = std::find_if(controls.begin(), controls.end(),
                                 [](const ControlDecl& control) { return control.kind == ControlKind::kComPort; });
  return port != controls.end() ? port->com_port : ComPortDecl{};
}

int UsageProblem(std::FILE* err, const QString& problem) {
  WriteText(err, QStringLiteral("%1: %2\n").arg(kProgram, problem));
  return kExitUsage;
}

// As the failure box shows it: the message, then the hint as its own line.
QString FailureLines(const Failure& failure) {
  QString text = FailureText(failure.message) + u'\n';
  if (!failure.hint.isEmpty()) text += failure.hint + u'\n';
  return text;
}

// Controls would break the one line; they show as "?".
QString OneLine(QString text) {
  std::replace_if(
      text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }, QChar(u'?'));
  return text;
}

void RealSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// The window's connect, send and disconnect in one go. Every failure is
// kept in the order it came, and RTS is still dropped and the port closed
// after one, as a disconnect would.
std::vector<Failure> SendFrame(comm::CommApi& comm, const QString& port_name, const std::string& frame,
                               const std::function<void(std::chrono::milliseconds)>& sleep) {
  std::vector<Failure> failures;
  serial::TComPort port(comm);
  const ComPortDecl declared = DeclaredPort();
  port.Settings = declared.settings;
  // No event thread: nothing here shows the lines, and no event loop runs.
  port.Settings.Events = 0;
  port.SetPort(port_name.toStdString());
  try {
    port.Open();
    port.SetRTS(true);
    port.PurgeInput();
    // The window's pause before the write; the one after it only keeps
    // the window's status up, and a script has none.
    sleep(kPauseBeforeWrite);
    port.Write(frame);
  } catch (...) {
    failures.push_back(DescribeCurrentException());
  }
  if (port.Connected()) {
    try {
      port.SetRTS(false);
    } catch (...) {
      failures.push_back(DescribeCurrentException());
    }
    try {
      port.Close();
    } catch (...) {
      // The component's destructor closes the handle that stays open.
      failures.push_back(DescribeCurrentException());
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
      return {{}, QStringLiteral("standard input has more than one line")};
    }
    if (data.size() > kMaxLineBytes) {
      return {{}, QStringLiteral("the text has more than the %1 characters allowed").arg(MaxDisplayText())};
    }
    if (got < chunk.size()) {
      if (std::ferror(in) != 0) {
        const std::error_code error(errno, std::generic_category());
        return {{}, QStringLiteral("standard input cannot be read: %1").arg(QString::fromStdString(error.message()))};
      }
      break;
    }
  }
  // No line at all is not the empty text: a writer that failed says nothing.
  if (data.empty()) return {{}, QStringLiteral("standard input has no line")};
  if (data.back() == '\n') {
    data.pop_back();
    if (!data.empty() && data.back() == '\r') data.pop_back();
  }
  return {std::move(data), {}};
}

QString SendPort(const CommandLine& line, const std::optional<QString>& remembered) {
  if (!line.ports.isEmpty()) return line.ports.constFirst();
  if (remembered) return *remembered;
  const std::string_view declared = DeclaredPort().port;
  return QString::fromUtf8(declared.data(), static_cast<qsizetype>(declared.size()));
}

int RunSendCommand(const CommandLine& line, const SendContext& context) {
  QString given = line.send_text;
  if (line.SendsStandardInput()) {
    const InputLine input = ReadOneLine(context.in);
    if (!input.problem.isEmpty()) return UsageProblem(context.err, input.problem);
    given = ArgumentText(input.bytes);
  }
  const int max_length = MaxDisplayText();
  const ScriptText text = TextFromScript(given, max_length);
  if (text.problem != ScriptText::Problem::kNone) return UsageProblem(context.err, ProblemText(text, max_length));

  const QString port = SendPort(line, context.remembered);
  comm::CommApi& comm = context.comm != nullptr ? *context.comm : comm::platform::Comm();
  const auto sleep = context.sleep ? context.sleep : std::function<void(std::chrono::milliseconds)>(&RealSleep);
  const std::vector<Failure> failures = SendFrame(comm, port, wire::BuildFrame(text.bytes), sleep);
  if (!failures.empty()) {
    QString lines;
    for (const Failure& failure : failures) lines += FailureLines(failure);
    WriteText(context.err, lines);
    return kExitSendFailed;
  }
  if (line.verbose &&
      !WriteText(context.out,
                 QStringLiteral("%1: sent \"%2\" to %3\n").arg(kProgram, OneLine(text.held), OneLine(port)))) {
    return kExitNotPrinted;
  }
  return kExitOk;
}

}  // namespace kalimbor::app
