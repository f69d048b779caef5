#include "window/shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <memory>
#include <thread>

#include "comm/platform/platform.h"
#include "config/history.h"
#include "config/port_memory.h"
#include "config/saved_messages.h"
#include "holder/place.h"
#include "ports/port_rows.h"
#include "runtime/units.h"
#include "window/display_check.h"
#include "window/form1_declaration.h"
#include "window/icon_pixels.h"
#include "window/placement.h"

namespace kalimbor::window {

namespace {

// The density's scale, made smaller where the window would not fit the
// screen it is declared on.
double ScaleFor(const FormDecl& decl) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return 1.0;
  const double density = DensityScale(primary->logicalDotsPerInchY(), decl.pixels_per_inch);
  const QScreen* where = QGuiApplication::screenAt(DeclaredPlace(decl.geometry, primary->devicePixelRatio()));
  if (where == nullptr) where = primary;
  return FittedScale(density, decl.geometry, where->availableGeometry(), where->devicePixelRatio());
}

void RealSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace

QIcon ApplicationIcon() {
  QIcon icon;
  for (const IconPixels& pixels : IconSizes()) {
    // The image only borrows the pixels, which live as long as the program.
    const QImage image(reinterpret_cast<const uchar*>(pixels.argb), pixels.size, pixels.size, QImage::Format_ARGB32);
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QString ApplicationTitle(const QString& executable_path) {
  QString name = QFileInfo(executable_path).fileName();
  if (const auto stop = name.indexOf(QLatin1Char('.')); stop >= 0) name.truncate(stop);
  return name.left(1) + name.mid(1).toLower();
}

void Shell::Guard(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (...) {
    try {
      const runtime::Failure failure = runtime::DescribeCurrentException();
      ShowFailure(QString::fromStdString(failure.message), QString::fromStdString(runtime::FailureDetails(failure)));
    } catch (...) {
      // Nothing more can be shown (out of memory): the program goes on.
    }
  }
}

void Shell::ShowFailure(const QString& message, const QString& hint) {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  QMessageBox box(QMessageBox::Critical, title_, QString::fromStdString(runtime::FailureText(message.toStdString())),
                  QMessageBox::Ok, QApplication::activeWindow());
  // Smaller, so that the message itself stays what catches the eye.
  if (!hint.isEmpty()) {
    box.setInformativeText(
        QStringLiteral("<small>%1</small>").arg(hint.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))));
  }
  Exec(box);
}

void Shell::ShowLastChance(const runtime::Failure& failure) {
  QMessageBox box(
      QMessageBox::Critical, QString::fromStdString(runtime::BuiltInText(catalogue::BuiltIn::kApplicationError)),
      QString::fromStdString(failure.class_name + ": " + runtime::FailureText(failure.message)), QMessageBox::Ok);
  Exec(box);
}

void Shell::ShowRunTimeError(const QString& description) {
  QMessageBox box(QMessageBox::Critical,
                  QString::fromStdString(runtime::BuiltInText(catalogue::BuiltIn::kRuntimeErrorCaption)),
                  QString::fromStdString(runtime::RunTimeErrorText(description.toStdString())), QMessageBox::Ok);
  Exec(box);
}

void Shell::Exec(QMessageBox& box) {
  box.setWindowModality(Qt::ApplicationModal);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
    ok->setText(QString::fromStdString(runtime::BuiltInText(catalogue::BuiltIn::kOk)));
  }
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
  comm::Comm& comm = options.comm != nullptr ? *options.comm : comm::platform::Ports();
  const FormDecl& decl = options.declaration != nullptr ? *options.declaration : Form1Declaration();
  Sleeper sleep = options.sleep ? options.sleep : Sleeper(&RealSleep);

  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(
        comm, [&shell](const std::function<void()>& handler) { shell.Guard(handler); }, std::move(sleep));
    Form1 = form.get();
    form->Build(decl, ScaleFor(decl));
    if (options.ports) form->SetUpPorts(*options.ports, options.extra_ports, options.remembered, options.remember);
    if (options.holder_directory)
      form->SetUpHolder(*options.holder_directory, [](const QString& name) {
        return QString::fromStdString(ports::StableNameNow(name.toStdString()));
      });
    if (options.mqtt) {
      if (std::optional<QString> failure = form->SetUpMqtt(*options.mqtt)) {
        // The window works on without the broker; the user hears why.
        QTimer::singleShot(0, form.get(),
                           [&shell, text = *failure] { shell.ShowFailure(QStringLiteral("MQTT: %1").arg(text)); });
      }
    }
    if (!options.history_file.isEmpty()) form->SetUpTexts(options.history_file, options.messages_file);
  } catch (...) {
    Form1 = nullptr;
    const runtime::Failure failure = runtime::DescribeCurrentException();
    form.reset();
    shell.ShowLastChance(failure);
    return kExitWindowFailure;
  }

  form->show();
  if (options.started) {
    QTimer::singleShot(0, form.get(), [&options, &form] { options.started(*form); });
  }
  QApplication::exec();

  int exit_code = runtime::kExitOk;
  try {
    form->Teardown();
  } catch (...) {
    shell.ShowLastChance(runtime::DescribeCurrentException());
    exit_code = kExitWindowFailure;
  }
  form.reset();
  Form1 = nullptr;
  return exit_code;
}

int RunWindow(int argc, char** argv, const QStringList& extra_ports, const std::optional<mqtt::Settings>& mqtt) {
  // The window scales its controls and its size to the screen's density
  // itself, as its layout was drawn, and keeps its place in screen pixels;
  // Qt's own scaling would round the density to whole steps. A user's
  // explicit choice (QT_ENABLE_HIGHDPI_SCALING, QT_SCALE_FACTOR) still wins.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  // Qt sees the program name alone: the options are the command line's.
  int qt_argc = argc > 0 ? 1 : 0;
  std::optional<DisplayStartGuard> display_guard(std::in_place);
  QApplication app(qt_argc, argv);
  display_guard.reset();
  const QString title = ApplicationTitle(QCoreApplication::applicationFilePath());
  QApplication::setApplicationName(title);
  QApplication::setWindowIcon(ApplicationIcon());
  if (const std::optional<runtime::Failure> failure = runtime::StartUnits()) {
    Shell(title).ShowRunTimeError(QString::fromStdString(failure->message));
    return runtime::kExitUnitFailure;
  }
  config::PortMemory memory;
  RunOptions options;
  options.ports = ports::PlatformPorts();
  options.extra_ports = extra_ports;
  if (const std::optional<std::string> last = memory.Last()) options.remembered = QString::fromStdString(*last);
  options.remember = [&memory](const QString& name) { memory.Remember(name.toStdString()); };
  options.holder_directory = holder::ListenDirectory();
  options.mqtt = mqtt;
  options.history_file = QString::fromStdString(config::History::DefaultFile());
  options.messages_file = QString::fromStdString(config::SavedMessages::DefaultFile());
  return RunMainWindow(options);
}

}  // namespace kalimbor::window
