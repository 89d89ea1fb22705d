/*
 * Works out window frames from monitor data passed in by the caller, without asking the system for
 * anything. Monitors come in physical pixels, so each function first divides by a scale factor and
 * then works in points. Results for storage are rounded and clamped to integers, while frames to
 * apply stay as doubles. Missing monitors or odd scales lead to a fallback or an empty result.
 */
#include "core/src/windows/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tervo::placement {

namespace {

std::int32_t to_i32(double v) {
  const double r = std::round(v);
  // Written as a negated comparison so that NaN also ends here; converting NaN or an out-of-range
  // value to an integer is undefined.
  if (!(r >= std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::uint32_t to_u32(double v) {
  const double r = std::round(v);
  // Takes negative values and NaN to 0.
  if (!(r >= 0)) return 0;
  if (r > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

double scale_of(const shell::Monitor& m) { return m.scale_factor > 0 ? m.scale_factor : 1.0; }

}  // namespace

window_bounds::Saved to_logical(shell::PhysicalPosition position, shell::PhysicalSize size, double scale) {
  // Also true for NaN, so the divisions below never see a zero, negative or NaN scale.
  if (!(scale > 0)) scale = 1.0;
  return {to_i32(position.x / scale), to_i32(position.y / scale), to_u32(size.width / scale),
          to_u32(size.height / scale)};
}

window_bounds::Saved round_frame(const Frame& f) {
  return {to_i32(f.x), to_i32(f.y), to_u32(f.width), to_u32(f.height)};
}

bool on_screen(std::span<const shell::Monitor> monitors, const window_bounds::Saved& rect) {
  for (const auto& m : monitors) {
    const double s = scale_of(m);
    // The work area is rounded like the saved rectangles, so both sides compare in the same whole
    // points. The 64-bit type keeps position plus size from overflowing.
    const std::int64_t ax = to_i32(m.work_area.position.x / s);
    const std::int64_t ay = to_i32(m.work_area.position.y / s);
    const std::int64_t aw = to_u32(m.work_area.size.width / s);
    const std::int64_t ah = to_u32(m.work_area.size.height / s);
    const std::int64_t ox =
        std::min<std::int64_t>(ax + aw, std::int64_t{rect.x} + rect.width) - std::max<std::int64_t>(ax, rect.x);
    const std::int64_t oy =
        std::min<std::int64_t>(ay + ah, std::int64_t{rect.y} + rect.height) - std::max<std::int64_t>(ay, rect.y);
    // In whole points, above 49 means at least 50. With a work area ending at x = 1440, a wide
    // window at x = 1390 overlaps by 50 and passes, while one at 1391 does not.
    if (ox > 49 && oy > 49) return true;
  }
  return false;
}

ZoomTarget zoom_target(const Frame& current, const Frame& standard, const std::optional<Frame>& saved) {
  // Two points of slack on each value let a frame that was slightly adjusted still count as
  // zoomed.
  const bool at_standard = std::abs(current.x - standard.x) <= 2.0 && std::abs(current.y - standard.y) <= 2.0 &&
                           std::abs(current.width - standard.width) <= 2.0 &&
                           std::abs(current.height - standard.height) <= 2.0;
  // Zooming back uses up the saved frame; with none saved, the window stays at the standard one.
  if (at_standard) return {saved.value_or(standard), std::nullopt};
  // Zooming in remembers where the window was, for the next toggle.
  return {standard, current};
}

Frame standard_frame(const shell::Monitor& m) {
  const double s = scale_of(m);
  const double X = m.work_area.position.x / s;
  const double Y = m.work_area.position.y / s;
  const double W = m.work_area.size.width / s;
  const double H = m.work_area.size.height / s;
  const double w = std::min(W, kHistoryWidth);
  const double h = std::min(H, kHistoryHeight);
  // A work area of 1440 by 875 at (0, 25) gives x = 310 and y = 192.5.
  return {X + (W - w) / 2, Y + (H - h) / 2, w, h};
}

shell::LogicalPosition stack_default_position(const shell::Monitor& m) {
  const double s = scale_of(m);
  const double left = m.work_area.position.x / s;
  const double top = m.work_area.position.y / s;
  const double width = m.work_area.size.width / s;
  const double height = m.work_area.size.height / s;
  // std::clamp needs lo <= hi, which fails when the area is smaller than the stack; the window is
  // then pinned to the left or top edge.
  auto clamp_axis = [](double want, double lo, double hi) { return hi < lo ? lo : std::clamp(want, lo, hi); };
  // With an area from 0 to 1440 the left edge comes to 1440 - 320 - 16 = 1104.
  return {clamp_axis(left + width - kStackSize - kStackInset, left, left + width - kStackSize),
          clamp_axis(top + kStackInset, top, top + height - kStackSize)};
}

std::optional<shell::Monitor> monitor_under(std::optional<shell::PhysicalPosition> cursor,
                                            const std::optional<shell::Monitor>& primary,
                                            std::span<const shell::Monitor> monitors) {
  if (!cursor || !primary) return std::nullopt;
  const double ps = scale_of(*primary);
  const double px = cursor->x / ps;
  const double py = cursor->y / ps;
  for (const auto& m : monitors) {
    const double s = scale_of(m);
    const double x = m.position.x / s;
    const double y = m.position.y / s;
    // The far edges are left out, so a pointer on the border of two monitors belongs to the one
    // that starts there.
    if (px >= x && py >= y && px < x + m.size.width / s && py < y + m.size.height / s) return m;
  }
  return std::nullopt;
}

}  // namespace tervo::placement
