// Build tool: turns the icon's PNG sizes into pixels compiled into the
// window. Reading a PNG at start-up would make Qt scan for and load its
// image-format plugins before the first paint; pixels need no decoder.
//
//   icon_pixels OUTPUT.cpp PNG...
#include <QFile>
#include <QImage>
#include <QString>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: icon_pixels OUTPUT.cpp PNG...\n");
    return 2;
  }
  QFile output(QString::fromLocal8Bit(argv[1]));
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "icon_pixels: %s: %s\n", argv[1], qPrintable(output.errorString()));
    return 1;
  }
  QTextStream out(&output);
  out << "// Made by icon_pixels from the icon's PNG drawings: do not edit.\n"
         "#include \"window/icon_pixels.h\"\n\n"
         "#include <array>\n\n"
         "namespace kalimbor::window {\nnamespace {\n\n";
  QString table;
  for (int i = 2; i < argc; ++i) {
    const QImage image = QImage(QString::fromLocal8Bit(argv[i])).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull() || image.width() != image.height()) {
      std::fprintf(stderr, "icon_pixels: %s: not a square image\n", argv[i]);
      return 1;
    }
    const int size = image.width();
    out << "constexpr std::array<std::uint32_t, " << size * size << "> kPixels" << size << "{\n";
    for (int y = 0; y < size; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      out << "   ";
      for (int x = 0; x < size; ++x) out << " 0x" << QString::number(row[x], 16).rightJustified(8, u'0') << "u,";
      out << "\n";
    }
    out << "};\n\n";
    table += QStringLiteral("    IconPixels{%1, kPixels%1.data()},\n").arg(size);
  }
  out << "constexpr std::array kSizes{\n"
      << table << "};\n\n}  // namespace\n\n"
      << "std::span<const IconPixels> IconSizes() { return kSizes; }\n\n}  // namespace kalimbor::window\n";
  out.flush();
  if (output.error() != QFileDevice::NoError || !output.flush()) {
    std::fprintf(stderr, "icon_pixels: %s: %s\n", argv[1], qPrintable(output.errorString()));
    return 1;
  }
  return 0;
}
