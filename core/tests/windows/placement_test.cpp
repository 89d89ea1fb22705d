/*
 * Checks the window geometry: whether a saved frame is still visible, where zoom and the stack put
 * a window, and which monitor holds the pointer. Monitors are given in physical pixels and divided
 * by their scale, while frames and stack positions are in logical points.
 */
#include "core/src/windows/placement.h"

#include <gtest/gtest.h>

namespace tervo::placement {
namespace {

shell::Monitor monitor(int x, int y, unsigned w, unsigned h, int wx, int wy, unsigned ww, unsigned wh,
                       double scale = 1.0) {
  shell::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  m.work_area = {{wx, wy}, {ww, wh}};
  m.scale_factor = scale;
  return m;
}

TEST(Placement, ASavedRectangleMustOverlapAWorkAreaByFiftyPoints) {
  const std::vector<shell::Monitor> screens{monitor(0, 0, 1440, 900, 0, 25, 1440, 875)};
  EXPECT_TRUE(on_screen(screens, {100, 100, 820, 540}));
  EXPECT_TRUE(on_screen(screens, {1390, 100, 820, 540}));   // 50 points inside
  EXPECT_FALSE(on_screen(screens, {1391, 100, 820, 540}));  // 49 points
  EXPECT_FALSE(on_screen(screens, {100, -516, 820, 540}));  // 49 points below the top of the work area
  EXPECT_FALSE(on_screen({}, {100, 100, 820, 540}));
  // A second screen at twice the density, right of the first.
  const std::vector<shell::Monitor> two{screens[0], monitor(2880, 0, 2000, 2000, 2880, 0, 2000, 2000, 2.0)};
  // In points the second screen begins at 2880 / 2 = 1440, so the rectangle at 1500 lies on it,
  // though its raw numbers fall on neither.
  EXPECT_TRUE(on_screen(two, {1500, 100, 300, 300}));
}

TEST(Placement, TheZoomGoesToTheStandardFrameAndBack) {
  const auto screen = monitor(0, 0, 1440, 900, 0, 25, 1440, 875);
  const Frame standard = standard_frame(screen);
  // Centred in the work area: (1440 - 820) / 2 = 310 and 25 + (875 - 540) / 2 = 192.5.
  EXPECT_EQ(standard, (Frame{310, 192.5, 820, 540}));
  const Frame user{40, 60, 600, 400};
  auto first = zoom_target(user, standard, std::nullopt);
  EXPECT_EQ(first.apply, standard);
  EXPECT_EQ(first.saved, user);
  // Off by 1 and 1.5, so the window counts as zoomed and returns to the saved frame, which is
  // cleared.
  auto back = zoom_target({311, 194, 820, 540}, standard, first.saved);  // within 2 points
  EXPECT_EQ(back.apply, user);
  EXPECT_EQ(back.saved, std::nullopt);
  // Too far off to count as zoomed: this frame is saved in place of the old one and zoomed again.
  auto moved = zoom_target({313, 192.5, 820, 540}, standard, first.saved);  // 3 points away
  EXPECT_EQ(moved.apply, standard);
  EXPECT_EQ(moved.saved, (Frame{313, 192.5, 820, 540}));
  EXPECT_EQ(zoom_target(standard, standard, std::nullopt).apply, standard);
  // A narrow work area: as wide as the area, at its left edge.
  EXPECT_EQ(standard_frame(monitor(0, 0, 600, 900, 0, 0, 600, 900)), (Frame{0, 180, 600, 540}));
}

TEST(Placement, TheStackStartsAtTheTopRightCornerInsideTheWorkArea) {
  EXPECT_EQ(stack_default_position(monitor(0, 0, 1280, 800, 0, 25, 1280, 775)), (shell::LogicalPosition{944, 41}));
  EXPECT_EQ(stack_default_position(monitor(0, 0, 2560, 1600, 0, 50, 2560, 1550, 2.0)),
            (shell::LogicalPosition{944, 41}));
  // In the cases above x lies 336 points left of the right edge. Here that would be 64, outside
  // the area, so x is held at 100.
  EXPECT_EQ(stack_default_position(monitor(100, 0, 300, 300, 100, 0, 300, 300)), (shell::LogicalPosition{100, 0}));
}

TEST(Placement, ThePointerPicksItsMonitor) {
  const auto left = monitor(0, 0, 1000, 800, 0, 0, 1000, 800);
  const auto right = monitor(1000, 0, 1000, 800, 1000, 0, 1000, 800);
  const std::vector<shell::Monitor> both{left, right};
  EXPECT_EQ(monitor_under(shell::PhysicalPosition{1500, 10}, left, both), right);
  EXPECT_EQ(monitor_under(shell::PhysicalPosition{5, 10}, left, both), left);
  // The monitor passed second is no fallback: a point outside both gives none.
  EXPECT_EQ(monitor_under(shell::PhysicalPosition{5000, 10}, left, both), std::nullopt);
  EXPECT_EQ(monitor_under(std::nullopt, left, both), std::nullopt);
  // Halves round away from zero: 150.5 to 151 and -20.5 to -21.
  EXPECT_EQ(to_logical({301, -41}, {1641, 1081}, 2.0), (window_bounds::Saved{151, -21, 821, 541}));
}

}  // namespace
}  // namespace tervo::placement
