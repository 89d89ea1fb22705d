// Pure geometry of the program's windows, in logical points: whether a saved
// rectangle is still on a screen, the History window's zoom, the Paste
// Stack's default place and the monitor under the pointer.
#pragma once

#include <optional>
#include <span>

#include "core/src/windows/window_bounds.h"
#include "shell/include/types.h"

namespace tervo::placement {

struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

inline constexpr double kHistoryWidth = 820;
inline constexpr double kHistoryHeight = 540;
inline constexpr double kStackSize = 320;
inline constexpr double kStackInset = 16;

// Physical position and size divided by the scale factor, rounded to the
// nearest integer and clamped to the stored ranges.
window_bounds::Saved to_logical(shell::PhysicalPosition position, shell::PhysicalSize size, double scale);
// A frame rounded the same way.
window_bounds::Saved round_frame(const Frame& frame);

// Whether the rectangle overlaps some monitor's work area by at least 50
// points on both axes.
bool on_screen(std::span<const shell::Monitor> monitors, const window_bounds::Saved& rect);

// The zoom toggle: the frame to apply and the new saved frame.
struct ZoomTarget {
  Frame apply;
  std::optional<Frame> saved;
};
ZoomTarget zoom_target(const Frame& current, const Frame& standard, const std::optional<Frame>& saved);

// The History window's standard frame on a monitor: at most 820 by 540,
// centred in the work area (not rounded).
Frame standard_frame(const shell::Monitor& monitor);

// The Paste Stack's default top-left corner: 16 points in from the top-right
// corner of the work area, kept inside it.
shell::LogicalPosition stack_default_position(const shell::Monitor& monitor);

// The first monitor whose bounds (in points) hold the pointer, the pointer
// read in physical pixels and divided by the primary monitor's scale factor.
std::optional<shell::Monitor> monitor_under(std::optional<shell::PhysicalPosition> cursor,
                                            const std::optional<shell::Monitor>& primary,
                                            std::span<const shell::Monitor> monitors);

}  // namespace tervo::placement
