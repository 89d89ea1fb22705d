// The program's web-view surfaces by window label, as every shell knows them:
// which labels are plain windows and which become panels (and of what class),
// the page surface each one shows, and the size, flags and panel settings a
// window of that label is built with.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/include/types.h"
#include "shell/include/window.h"

namespace tervo::shell::labels {

// A window that stays a window, or one that is turned into a floating panel.
enum class Kind { Window, Panel };

// What the code that turns a window into its panel applies after the
// conversion, in this order: the whole style mask, then hides-on-deactivate
// and the collection behaviour where set (unset: left as the panel has
// them), then the rounded chrome.
struct PanelSettings {
  PanelClass panel_class = PanelClass::Popup;
  std::uint64_t style_mask = 0;  // 128 = non-activating, 8 = resizable
  std::optional<bool> hides_on_deactivate;
  std::optional<std::uint64_t> collection_behaviour;
  bool rounded_chrome = true;
};

struct Label {
  std::string_view label;
  Kind kind = Kind::Window;
  std::string_view surface;  // the page's "surface" parameter
  std::string_view title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool visible = true;  // when built
  bool always_on_top = false;
  bool transparent = false;
  bool background_throttling = true;
  // A regular window: while one is open the program shows in the task switcher.
  bool regular = false;
  std::optional<PanelSettings> panel;  // Panel kind only
};

// Every label, sorted by label.
std::span<const Label> all();

// The entry of `label` (compared whole and case-sensitive); null for a label
// the program does not use.
const Label* find(std::string_view label);

// The page of a surface: "index.html?surface=<surface>".
std::string page_url(std::string_view surface);

// The surface parameter of a page address (relative, or absolute on the
// page's origin); none when the address has no such parameter.
std::optional<std::string> surface_of(std::string_view url);

// The window of the label as the program builds it.
WindowConfig window_config(const Label& label);

// Turns `window` into the panel of its label and applies the label's panel
// settings. Fails when the label is not a panel, when the conversion fails
// or when setting the style mask fails (the other settings are then left
// alone).
std::expected<std::shared_ptr<Panel>, ShellError> convert_to_panel(Panels& panels, Window& window);

}  // namespace tervo::shell::labels
