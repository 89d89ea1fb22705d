// Plain values shared by the desktop shell's interfaces: the shell's error,
// geometry in logical points and physical pixels, monitors and themes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tervo::shell {

// A failure reported by the shell; `message` is its display text.
struct ShellError {
  std::string message;
  friend bool operator==(const ShellError&, const ShellError&) = default;
};

// Logical units are points (physical pixels divided by the scale factor).
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// A colour with 8-bit channels; alpha 255 is opaque.
struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // the whole screen
  PhysicalSize size;
  PhysicalRect work_area;  // the part not covered by panels and docks
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A window's light or dark appearance; System follows the desktop.
enum class Theme { Light, Dark, System };

// Whether the application shows in the task switcher (Regular) or lives in
// the tray alone (Accessory).
enum class ActivationPolicy { Regular, Accessory, Prohibited };

}  // namespace tervo::shell
