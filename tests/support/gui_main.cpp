// Entry of the window tests: one QApplication on the offscreen platform,
// with a screen as large as the X servers' of the tests, unless the caller
// chose another.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

// The offscreen platform warns about a feature it lacks on every window;
// that noise hides what matters.
QtMessageHandler previous_handler = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
  if (previous_handler != nullptr) previous_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  previous_handler = qInstallMessageHandler(QuietHandler);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", KALIMBOR_OFFSCREEN);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
