// The window's size and place: the declared geometry scaled as its layout
// was drawn, and moved onto the screen just as far as needed.
#include <gtest/gtest.h>

#include "window/placement.h"

namespace kalimbor::window {
namespace {

TEST(Placement, TheWindowMovesOnlyAsFarAsItMustToShowWhole) {
  const QRect screen(0, 0, 1920, 1080);
  struct Case {
    const char* what;
    QRect outer;
    QRect available;
    QPoint placed;
  };
  const std::vector<Case> cases = {
      {"whole where declared", {311, 83, 870, 136}, screen, {311, 83}},
      {"past the right edge", {311, 83, 1740, 272}, screen, {180, 83}},
      {"past the bottom edge", {311, 1000, 870, 136}, screen, {311, 944}},
      {"left of the screen", {-50, -20, 870, 136}, screen, {0, 0}},
      {"a panel at the top", {311, 10, 870, 136}, {0, 32, 1920, 1048}, {311, 32}},
      {"a second screen to the right", {311, 83, 870, 136}, {1920, 0, 1280, 1024}, {1920, 83}},
      {"too wide and too tall: the top-left part shows", {311, 83, 2000, 1200}, screen, {0, 0}},
      {"no screen known", {311, 83, 870, 136}, {}, {311, 83}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlacedOnScreen(c.outer, c.available), c.placed);
  }
}

TEST(Placement, TheDensityScalesTheSizeTheScreenScaleTheDeclaredPlace) {
  const form::Geometry declared{311, 83, 870, 136};
  EXPECT_EQ(DensityScale(96, 96), 1.0);
  EXPECT_EQ(DensityScale(144, 96), 1.5);
  EXPECT_EQ(DensityScale(0, 96), 1.0) << "a screen that says nothing";
  EXPECT_EQ(ScaledOuterSize(declared, 1.0), QSize(870, 136));
  EXPECT_EQ(ScaledOuterSize(declared, 1.25), QSize(1088, 170));
  EXPECT_EQ(ScaledOuterSize(declared, 2.0), QSize(1740, 272));
  // QT_SCALE_FACTOR=2: Qt's pixel is two of the screen's, and the declared
  // place is the screen's.
  EXPECT_EQ(DeclaredPlace(declared, 1.0), QPoint(311, 83));
  EXPECT_EQ(DeclaredPlace(declared, 2.0), QPoint(156, 42));
  EXPECT_EQ(DeclaredPlace(declared, 0.0), QPoint(311, 83));
}

// Where the scaled window would not fit the screen, it is built smaller,
// just small enough, but never below the layout as declared in the
// screen's own pixels.
TEST(Placement, AWindowTooLargeForTheScreenIsScaledDownToFit) {
  const form::Geometry declared{311, 83, 870, 136};
  struct Case {
    const char* what;
    double density;
    QRect available;
    double device_pixel_ratio;
    double scale;
  };
  const std::vector<Case> cases = {
      {"96 dpi", 1.0, {0, 0, 1920, 1080}, 1.0, 1.0},
      {"144 dpi where it fits", 1.5, {0, 0, 1920, 1080}, 1.0, 1.5},
      {"144 dpi on 1024x768", 1.5, {0, 0, 1024, 768}, 1.0, 1024.0 / 870},
      {"192 dpi on 1024x768", 2.0, {0, 0, 1024, 768}, 1.0, 1024.0 / 870},
      {"120 dpi on 1024x768, a panel at the left", 1.25, {40, 0, 984, 768}, 1.0, 984.0 / 870},
      {"120 dpi fits just", 1.25, {0, 0, 1088, 768}, 1.0, 1.25},
      {"too low a screen", 2.0, {0, 0, 1920, 200}, 1.0, 200.0 / 136},
      {"QT_SCALE_FACTOR=2 on 1024x768", 1.0, {0, 0, 512, 384}, 2.0, 512.0 / 870},
      {"QT_SCALE_FACTOR=2 at 144 dpi on 1024x768", 1.5, {0, 0, 512, 384}, 2.0, 512.0 / 870},
      {"QT_SCALE_FACTOR=2 on 640x480: the declared layout", 1.0, {0, 0, 320, 240}, 2.0, 0.5},
      {"144 dpi on 800x600: the declared layout", 1.5, {0, 0, 800, 600}, 1.0, 1.0},
      {"72 dpi on 640x480 stays", 0.75, {0, 0, 640, 480}, 1.0, 0.75},
      {"no screen known", 1.5, {}, 1.0, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double scale = FittedScale(c.density, declared, c.available, c.device_pixel_ratio);
    EXPECT_DOUBLE_EQ(scale, c.scale);
    if (scale * c.device_pixel_ratio > 1.0 && !c.available.isEmpty()) {
      const QSize outer = ScaledOuterSize(declared, scale);
      EXPECT_LE(outer.width(), c.available.width());
      EXPECT_LE(outer.height(), c.available.height());
    }
  }
}

}  // namespace
}  // namespace kalimbor::window
