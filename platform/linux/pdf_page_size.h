// The pixel size of a first-page preview and the pixel conversion, shared by
// the rendering child and its tests. Header-only, no dependencies.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tervo::pdf_page {

inline constexpr double kMaxSide = 2048.0;
inline constexpr double kMaxScale = 2.0;

struct PixelSize {
  double scale = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The crop box's sides in points and the page's rotation in degrees: sides
// swap for 90 and 270 (and -90); scale = min(2048 / longer side, 2); each side
// rounded half away from zero, clamped to 1..2048. None for a side that is
// not finite or not above 0.
inline std::optional<PixelSize> pixel_size(double w0, double h0, int rotation) {
  int r = rotation % 180;
  if (r < 0) r += 180;
  const double w = r == 90 ? h0 : w0;
  const double h = r == 90 ? w0 : h0;
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return std::nullopt;
  const double scale = std::min(kMaxSide / std::max(w, h), kMaxScale);
  auto side = [&](double v) {
    double px = std::round(v * scale);
    px = std::clamp(px, 0.0, kMaxSide);
    return px < 1 ? std::uint32_t{1} : static_cast<std::uint32_t>(px);
  };
  return PixelSize{scale, side(w), side(h)};
}

// Straight colour from premultiplied: alpha 0 gives all zero, 255 stays,
// otherwise each colour min(255, (c * 255 + a / 2) / a).
inline void unpremultiply(std::uint8_t* px) {
  const unsigned a = px[3];
  if (a == 255) return;
  for (int i = 0; i < 3; ++i)
    px[i] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (px[i] * 255u + a / 2) / a));
}

}  // namespace tervo::pdf_page
