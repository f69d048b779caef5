// The lamps' widgets: how they look, read from the window's own pixels,
// drawn at every size as their design is, and what assistive technology
// sees of them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "support/window_fixture.h"
#include "window/comled.h"

namespace kalimbor::testing {
namespace {

using form::TLedState;

class LampTest : public WindowFixture {};

// The window's own pixels: each image at its place, the corners showing
// the window's background through.
TEST_F(LampTest, LampsLookFromTheWindowsPixels) {
  fake.SetModemLines({.dsr = true});
  const QColor background = window->palette().color(QPalette::Window);
  const auto check = [&](const window::TLamp* led, QPoint at, const QPixmap& glyph, const char* what) {
    const QImage shown = window->grab(QRect(led->mapTo(window.get(), QPoint(0, 0)), led->size())).toImage();
    const QImage expected = glyph.toImage();
    int opaque = 0;
    for (int y = 0; y < expected.height(); ++y) {
      for (int x = 0; x < expected.width(); ++x) {
        const bool drawn = expected.pixelColor(x, y).alpha() == 255;
        const QColor want = drawn ? expected.pixelColor(x, y) : background;
        ASSERT_EQ(shown.pixelColor(at.x() + x, at.y() + y).rgb(), want.rgb())
            << what << ": pixel " << x << "," << y << (drawn ? " of the image" : " of a corner");
        opaque += drawn ? 1 : 0;
      }
    }
    EXPECT_GT(opaque, 150) << what << ": the lamp itself is drawn";
    EXPECT_LT(opaque, 15 * 15) << what << ": the corners are transparent";
    // Nothing outside the image.
    EXPECT_EQ(shown.pixelColor(at.x() - 1, at.y()).rgb(), background.rgb()) << what;
  };
  check(window->ComLed1, {5, 5}, window->ComLed1->GlyphOff(), "yellow unlit");
  check(window->ComLed2, {5, 1}, window->ComLed2->GlyphOff(), "green unlit");
  Click(window->Button1);
  check(window->ComLed1, {5, 5}, window->ComLed1->GlyphOn(), "yellow lit");
  check(window->ComLed2, {5, 1}, window->ComLed2->GlyphOn(), "green lit");
  EXPECT_EQ(window->ComLed1->mapTo(window.get(), QPoint(5, 5)),
            window->ComLed2->mapTo(window.get(), QPoint(5, 1)) - QPoint(24, 0))
      << "both images stand on one row";
}

// What the colour says, in words: the tooltip, the accessible name and the
// checked state follow the lamp; a disabled lamp shows unlit and says so.
TEST_F(LampTest, LampsSayInWordsWhatTheirColourSays) {
  const auto seen = [](window::TLamp* led) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(led);
    std::string out = led->toolTip().toStdString();
    if (accessible->text(QAccessible::Name) != led->toolTip()) out += " (named otherwise)";
    if (accessible->role() != QAccessible::Graphic) out += " (not a picture)";
    if (accessible->state().checked) out += ", checked";
    return out;
  };
  fake.SetModemLines({.dsr = true});
  EXPECT_EQ(seen(window->ComLed1), "Port zatvorený");
  EXPECT_EQ(seen(window->ComLed2), "DSR vypnuté");
  Click(window->Button1);
  EXPECT_EQ(seen(window->ComLed1), "Port otvorený, checked");
  EXPECT_EQ(seen(window->ComLed2), "DSR zapnuté, checked");
  window->ComLed2->setEnabled(false);
  EXPECT_EQ(seen(window->ComLed2), "DSR vypnuté");
  window->ComLed2->setEnabled(true);
  EXPECT_EQ(seen(window->ComLed2), "DSR zapnuté, checked");
  Click(window->Button1);
  EXPECT_EQ(seen(window->ComLed1), "Port zatvorený");
  EXPECT_EQ(seen(window->ComLed2), "DSR vypnuté");
  EXPECT_EQ(window->Label1->buddy(), window->Edit1) << "the edit box is named by its label";
}

TEST(LampImages, FifteenSquareWithTheBottomLeftColourAsKey) {
  for (const auto kind : {form::TLedKind::lkYellowLight, form::TLedKind::lkGreenLight}) {
    for (const auto state : {TLedState::lsOn, TLedState::lsOff}) {
      const QPixmap glyph = window::LedGlyph(kind, state);
      ASSERT_FALSE(glyph.isNull());
      EXPECT_EQ(glyph.size(), QSize(15, 15));
      const QImage image = glyph.toImage();
      for (const QPoint corner : {QPoint(0, 0), QPoint(14, 0), QPoint(0, 14), QPoint(14, 14)}) {
        EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << "corner " << corner.x() << "," << corner.y();
      }
      EXPECT_EQ(image.pixelColor(7, 7).alpha(), 255) << "the centre is drawn";
    }
  }
  EXPECT_NE(window::LedGlyph(form::TLedKind::lkYellowLight, TLedState::lsOn).toImage(),
            window::LedGlyph(form::TLedKind::lkYellowLight, TLedState::lsOff).toImage());
}

// The lamp drawn at any size is the design of the XPM images: at 15 pixels
// the very images, larger every pixel one of the design's colours (no
// blend, no blur), the corners transparent, and each feature where the
// design has it.
TEST(LampImages, DrawnAtEverySizeAsTheDesignIs) {
  const std::vector<QRgb> design = {qRgb(0, 0, 0),          qRgb(0x80, 0x80, 0),    qRgb(0, 0x80, 0),
                                    qRgb(0xC0, 0xC0, 0xC0), qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0xFF, 0),
                                    qRgb(0, 0xFF, 0),       qRgb(0xFF, 0xFF, 0xFF)};
  for (const auto kind : {form::TLedKind::lkYellowLight, form::TLedKind::lkGreenLight}) {
    for (const auto state : {TLedState::lsOn, TLedState::lsOff}) {
      const QImage xpm = window::LedGlyph(kind, state).toImage().convertToFormat(QImage::Format_ARGB32);
      const QImage drawn = window::DrawnLedImage(kind, state, 15);
      ASSERT_EQ(drawn.size(), QSize(15, 15));
      for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 15; ++x) {
          const bool shown = xpm.pixelColor(x, y).alpha() == 255;
          ASSERT_EQ(drawn.pixelColor(x, y).alpha() == 255, shown) << x << "," << y;
          if (shown) {
            ASSERT_EQ(drawn.pixel(x, y), xpm.pixel(x, y)) << x << "," << y;
          }
        }
      }
      for (const int size : {19, 22, 30, 45}) {
        SCOPED_TRACE(size);
        const QImage large = window::LedGlyph(kind, state, size).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(large.size(), QSize(size, size));
        for (int y = 0; y < size; ++y) {
          for (int x = 0; x < size; ++x) {
            const QColor colour = large.pixelColor(x, y);
            if (colour.alpha() == 0) continue;
            ASSERT_EQ(colour.alpha(), 255) << x << "," << y << " half transparent";
            ASSERT_NE(std::find(design.begin(), design.end(), colour.rgb()), design.end())
                << x << "," << y << " is #" << std::hex << colour.rgb() << ", not a colour of the design";
          }
        }
        // Each pixel of the design at 1:1 reappears at the scaled place
        // of its centre: the corners, the ring, the disc, the highlight.
        for (const QPoint at : {QPoint(0, 0), QPoint(14, 14), QPoint(0, 7), QPoint(14, 7), QPoint(7, 7), QPoint(5, 5),
                                QPoint(3, 7), QPoint(7, 12)}) {
          const QPoint scaled(static_cast<int>((at.x() + 0.5) * size / 15),
                              static_cast<int>((at.y() + 0.5) * size / 15));
          EXPECT_EQ(large.pixelColor(scaled).alpha(), xpm.pixelColor(at).alpha()) << at.x() << "," << at.y();
          if (xpm.pixelColor(at).alpha() == 255) {
            EXPECT_EQ(large.pixel(scaled), xpm.pixel(at)) << at.x() << "," << at.y();
          }
        }
      }
    }
  }
  EXPECT_TRUE(window::DrawnLedImage(form::TLedKind::lkRedLight, TLedState::lsOn, 30).isNull());
  EXPECT_TRUE(window::DrawnLedImage(form::TLedKind::lkGreenLight, TLedState::lsOn, 0).isNull());
}

}  // namespace
}  // namespace kalimbor::testing
