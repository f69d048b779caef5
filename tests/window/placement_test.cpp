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
  const Geometry declared{311, 83, 870, 136};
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

}  // namespace
}  // namespace kalimbor::window
