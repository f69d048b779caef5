// The program's window made of plain Qt widgets and nothing else: no icon,
// no images, no catalogue, no serial port. The start-up benchmark measures
// the program against it.
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QFont WindowFont(int pixel_size, bool bold) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

template <typename Widget>
Widget* Place(Widget* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

int main(int argc, char** argv) {
  // Same as the program: the window keeps its size in screen pixels.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  int qt_argc = argc > 0 ? 1 : 0;
  const QApplication app(qt_argc, argv);
  QFont::insertSubstitutions(
      QStringLiteral("MS Sans Serif"),
      {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});

  QWidget window;
  window.setWindowTitle(QStringLiteral("Kalimbor"));
  window.setFont(WindowFont(11, false));
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  window.setPalette(palette);

  auto* scroll = new QScrollArea(&window);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* surface = new QWidget(scroll);

  // The two lamps' places: nothing drawn.
  Place(new QWidget(surface), 224, 60, 25, 25);
  Place(new QWidget(surface), 248, 64, 25, 17);
  auto* heading = new QLabel(QStringLiteral("Editovanie textu:"), surface);
  heading->setFont(WindowFont(13, true));
  heading->move(24, 26);
  heading->adjustSize();
  auto* status = new QLabel(QStringLiteral("stav"), surface);
  status->move(704, 64);
  status->adjustSize();
  // The note on the chosen port, two lines, and the edit box's note, empty
  // until an edit changes what was typed.
  Place(new QLabel(QStringLiteral("vstavaný port\nCOM1 (/dev/ttyS0)"), surface), 384, 58, 312, 28);
  Place(new QLabel(surface), 144, 46, 689, 13);
  Place(new QPushButton(QStringLiteral("Pripoj"), surface), 296, 60, 75, 25);
  Place(new QPushButton(QStringLiteral("Odošli"), surface), 760, 60, 75, 25)->setEnabled(false);
  auto* edit = Place(new QLineEdit(QStringLiteral("Text"), surface), 144, 24, 689, 21);
  edit->setMaxLength(128);
  edit->setCursorPosition(0);
  auto* combo = Place(new QComboBox(surface), 144, 62, 65, 21);
  combo->setEditable(true);
  combo->addItems({QStringLiteral("COM1"), QStringLiteral("COM2")});

  // The scroll range covers every control, as in the program.
  QRect extent;
  for (const QWidget* child : surface->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) extent |= child->geometry();
  surface->setMinimumSize(extent.right() + 1, extent.bottom() + 1);
  scroll->setWidget(surface);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);

  window.move(311, 83);
  window.resize(870, 136);
  window.show();
  return QApplication::exec();
}
