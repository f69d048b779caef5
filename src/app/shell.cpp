#include "app/shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <cxxabi.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <typeinfo>

#include "app/command_line.h"
#include "app/form1_declaration.h"
#include "app/port_memory.h"
#include "app/send_command.h"
#include "comm/platform/platform.h"
#include "serial/comport.h"
#include "serial/comport_texts.h"

namespace kalimbor::app {

namespace {

QString ClassName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
  const auto colons = name.lastIndexOf(QStringLiteral("::"));
  return colons >= 0 ? name.mid(colons + 2) : name;
}

double ScaleFor(const FormDecl& decl) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || decl.pixels_per_inch <= 0) return 1.0;
  return screen->logicalDotsPerInchY() / decl.pixels_per_inch;
}

void RealSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

QString BuiltInText(catalogue::BuiltIn text) {
  const std::string_view shown = catalogue::Current().Text(text);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace

QIcon ApplicationIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    QImageReader reader(QStringLiteral(":/icon/%1").arg(size), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QString ApplicationTitle(const QString& executable_path) {
  QString name = QFileInfo(executable_path).fileName();
  if (const auto stop = name.indexOf(QLatin1Char('.')); stop >= 0) name.truncate(stop);
  return name.left(1) + name.mid(1).toLower();
}

QString FailureText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
  return message;
}

Failure DescribeCurrentException() {
  try {
    throw;
  } catch (const serial::EComPort& e) {
    return {ClassName(typeid(e)), QString::fromUtf8(e.what()), QString::fromStdString(e.Hint())};
  } catch (const std::exception& e) {
    return {ClassName(typeid(e)), QString::fromUtf8(e.what())};
  } catch (...) {
    return {QStringLiteral("Exception"), QStringLiteral("Unknown exception")};
  }
}

void Shell::Guard(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (...) {
    try {
      const Failure failure = DescribeCurrentException();
      ShowFailure(failure.message, failure.hint);
    } catch (...) {
      // Nothing more can be shown (out of memory): the program goes on.
    }
  }
}

void Shell::ShowFailure(const QString& message, const QString& hint) {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  QMessageBox box(QMessageBox::Critical, title_, FailureText(message), QMessageBox::Ok, QApplication::activeWindow());
  // Smaller, so that the message itself stays what catches the eye.
  if (!hint.isEmpty()) {
    box.setInformativeText(QStringLiteral("<small>%1</small>").arg(hint.toHtmlEscaped()));
  }
  Exec(box);
}

void Shell::ShowLastChance(const Failure& failure) {
  QMessageBox box(QMessageBox::Critical, BuiltInText(catalogue::BuiltIn::kApplicationError),
                  failure.class_name + QStringLiteral(": ") + FailureText(failure.message), QMessageBox::Ok);
  Exec(box);
}

QString RunTimeErrorText(const QString& description) {
  const QByteArray utf8 = description.toUtf8();
  const std::array<catalogue::FormatArg, 2> args = {
      static_cast<long long>(kExitUnitFailure),
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))};
  return QString::fromStdString(catalogue::Format(catalogue::Current().Text(catalogue::BuiltIn::kRuntimeError), args));
}

void Shell::ShowRunTimeError(const QString& description) {
  QMessageBox box(QMessageBox::Critical, BuiltInText(catalogue::BuiltIn::kRuntimeErrorCaption),
                  RunTimeErrorText(description), QMessageBox::Ok);
  Exec(box);
}

void Shell::Exec(QMessageBox& box) {
  box.setWindowModality(Qt::ApplicationModal);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(BuiltInText(catalogue::BuiltIn::kOk));
  if (answerer_) {
    answerer_(box);
    return;
  }
  // Qt gives the focus back to the control that had it once the active
  // window is activated again.
  const QPointer<QWidget> focus = QApplication::focusWidget();
  box.exec();
  if (focus && focus->window()->isActiveWindow()) focus->setFocus(Qt::ActiveWindowFocusReason);
}

int RunMainWindow(const RunOptions& options) {
  Shell shell(ApplicationTitle(QCoreApplication::applicationFilePath()));
  shell.SetAnswerer(options.answerer);
  comm::CommApi& comm = options.comm != nullptr ? *options.comm : comm::platform::Comm();
  const FormDecl& decl = options.declaration != nullptr ? *options.declaration : Form1Declaration();
  Sleeper sleep = options.sleep ? options.sleep : Sleeper(&RealSleep);

  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(
        comm, [&shell](const std::function<void()>& handler) { shell.Guard(handler); }, std::move(sleep));
    Form1 = form.get();
    form->Build(decl, ScaleFor(decl));
    if (options.ports) form->SetUpPorts(*options.ports, options.extra_ports, options.remembered, options.remember);
  } catch (...) {
    Form1 = nullptr;
    const Failure failure = DescribeCurrentException();
    form.reset();
    shell.ShowLastChance(failure);
    return kExitWindowFailure;
  }

  form->show();
  if (options.started) {
    QTimer::singleShot(0, form.get(), [&options, &form] { options.started(*form); });
  }
  QApplication::exec();

  int exit_code = kExitOk;
  try {
    form->Teardown();
  } catch (...) {
    shell.ShowLastChance(DescribeCurrentException());
    exit_code = kExitWindowFailure;
  }
  form.reset();
  Form1 = nullptr;
  return exit_code;
}

std::optional<Failure> StartUnits() {
  try {
    return StartUnits(catalogue::SettingsFromEnvironment());
  } catch (...) {
    return DescribeCurrentException();
  }
}

std::optional<Failure> StartUnits(const catalogue::Settings& settings) {
  try {
    catalogue::Install(catalogue::Catalogue(settings));
    serial::StartComPortUnit();
    // Every other catalogue file is read here, while a broken one can still
    // end the program before any window exists.
    catalogue::Current().ResolveBuiltIns();
  } catch (...) {
    return DescribeCurrentException();
  }
  return std::nullopt;
}

namespace {

// --list-ports: one port a line, its path, a tab, what it is.
int ListPorts(std::FILE* out) {
  for (const comm::PortInfo& port : comm::platform::FindPorts()) {
    const QByteArray line = (QString::fromStdString(port.path) + QLatin1Char('\t') + DescribePort(port)).toUtf8();
    std::fprintf(out, "%s\n", line.constData());
  }
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? kExitOk : kExitNotPrinted;
}

// --send: no QApplication, no display, no box. The units start as for the
// window, so the failures read as its boxes would, in the same language.
int Send(const CommandLine& line) {
  if (const std::optional<Failure> failure = StartUnits()) {
    WriteText(stderr, RunTimeErrorText(failure->message) + u'\n');
    return kExitUnitFailure;
  }
  SendContext context;
  context.remembered = PortMemory().Last();
  return RunSendCommand(line, context);
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // Output into a pipe whose reader is gone is a failed write, reported
  // by exit code 1, not a death by SIGPIPE after a frame was sent.
  std::signal(SIGPIPE, SIG_IGN);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << ArgumentText(argv[i]);
  // Before any window: printing and sending need no display.
  const CommandLine line = ParseCommandLine(arguments);
  if (const std::optional<int> printed = RunPrintingActions(line, stdout, stderr)) return *printed;
  if (line.action == CommandLine::Action::kListPorts) return ListPorts(stdout);
  if (line.action == CommandLine::Action::kSend) return Send(line);

  // The window scales its controls to the screen's density itself and keeps
  // its outer size and place in screen pixels; Qt's own scaling would grow
  // the whole window instead. A user's explicit choice still wins.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  // Qt sees the program name alone: the options are ours, read above.
  int qt_argc = argc > 0 ? 1 : 0;
  QApplication app(qt_argc, argv);
  const QString title = ApplicationTitle(QCoreApplication::applicationFilePath());
  QApplication::setApplicationName(title);
  QApplication::setWindowIcon(ApplicationIcon());
  if (const std::optional<Failure> failure = StartUnits()) {
    Shell(title).ShowRunTimeError(failure->message);
    return kExitUnitFailure;
  }
  PortMemory memory;
  RunOptions options;
  options.ports = PlatformPorts();
  options.extra_ports = line.ports;
  options.remembered = memory.Last();
  options.remember = [&memory](const QString& name) { memory.Remember(name); };
  return RunMainWindow(options);
}

}  // namespace kalimbor::app
