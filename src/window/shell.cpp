#include "window/shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>

#include <memory>
#include <thread>

#include "comm/platform/platform.h"
#include "config/port_memory.h"
#include "form/form1_declaration.h"
#include "runtime/units.h"
#include "window/display_check.h"
#include "window/icon_pixels.h"

namespace kalimbor::window {

namespace {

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
  // The first dot cuts, not the last: MyTool.v2.bin becomes MyTool here and Mytool below. A name
  // that begins with a dot comes out empty.
  if (const auto stop = name.indexOf(QLatin1Char('.')); stop >= 0) name.truncate(stop);
  return name.left(1) + name.mid(1).toLower();
}

void MessageBoxes::Show(const form::FailureBox& failure) {
  if (failure.over_window) {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  }
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(failure.caption), QString::fromStdString(failure.text),
                  QMessageBox::Ok, failure.over_window ? QApplication::activeWindow() : nullptr);
  // Smaller, so that the message itself stays what catches the eye.
  if (!failure.details.empty()) {
    box.setInformativeText(
        QStringLiteral("<small>%1</small>")
            .arg(QString::fromStdString(failure.details).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))));
  }
  box.setWindowModality(Qt::ApplicationModal);
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(QString::fromStdString(failure.button));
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
  const form::FormDecl& decl = options.declaration != nullptr ? *options.declaration : form::Form1Declaration();
  form::Sleeper sleep = options.sleep ? options.sleep : form::Sleeper(&RealSleep);

  std::unique_ptr<TMainWindow> window;
  try {
    window = std::make_unique<TMainWindow>(
        comm, [&shell](const std::function<void()>& handler) { shell.Guard(handler); }, std::move(sleep));
  } catch (...) {
    shell.ShowLastChance(runtime::DescribeCurrentException());
    return form::kExitWindowFailure;
  }
  Form1 = window.get();
  std::function<void()> started;
  if (options.started) started = [&options, &window] { options.started(*window); };
  const int exit_code = form::RunMainWindow(*window, shell.Form(), decl, options.setup, started);
  Form1 = nullptr;
  window.reset();
  return exit_code;
}

int RunWindow(int argc, char** argv, std::vector<std::string> extra_ports, std::optional<mqtt::Settings> mqtt) {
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
  options.setup = form::ProgramSetup(memory, std::move(extra_ports), std::move(mqtt));
  return RunMainWindow(options);
}

}  // namespace kalimbor::window
