/*
 * Builds the table of the program's windows at compile time and turns its entries into window
 * configurations, page addresses and panels. Each entry starts from entry_of, panels pass through
 * as_panel as well, and the results stand in one constant array that find searches by halves.
 * window_config serves the making of a window; convert_to_panel later finds the same entry through
 * the window's label and applies its panel part. page_url and surface_of are a pair: one writes
 * the surface parameter, the other reads it back.
 */
#include "shell/common/labels.h"

#include <algorithm>
#include <array>

namespace tervo::shell::labels {

namespace {

// A window of the label showing the page of the same name, with the
// defaults of a window; each entry below changes what differs.
constexpr Label entry_of(std::string_view label, std::string_view title, LogicalSize inner_size) {
  Label entry;
  entry.label = label;
  entry.surface = label;
  entry.title = title;
  entry.inner_size = inner_size;
  return entry;
}

// Turned into a panel: floating without a frame, hidden until shown, its page
// kept running at full speed while hidden.
constexpr Label as_panel(Label entry, PanelSettings traits) {
  // resizable and transparent are left as they came, so a panel that differs there sets them after
  // this call.
  entry.kind = Kind::Panel;
  entry.minimizable = false;
  entry.maximizable = false;
  entry.decorations = false;
  entry.visible = false;
  entry.always_on_top = true;
  entry.background_throttling = false;
  entry.panel = traits;
  return entry;
}

constexpr Label firstrun_entry() {
  Label entry = entry_of("firstrun", "Welcome to Tervo", {560, 660});
  entry.min_inner_size = LogicalSize{480, 560};
  entry.maximizable = false;
  entry.regular = true;
  return entry;
}

// Unlike the other plain windows it may be maximized and is not regular.
constexpr Label history_entry() {
  Label entry = entry_of("history", "Tervo History", {820, 540});
  entry.min_inner_size = LogicalSize{720, 480};
  return entry;
}

// hides_on_deactivate and collection_behaviour stay unset, so convert_to_panel does not touch
// them; the chrome is rounded by default.
constexpr Label popup_entry() {
  PanelSettings traits;
  traits.panel_class = PanelClass::Popup;
  traits.style_mask = 128;  // non-activating alone: borderless and fixed in size
  Label entry = as_panel(entry_of("popup", "Tervo", {480, 428}), traits);
  // Agrees with the style mask above, which lacks the resizable bit 8.
  entry.resizable = false;
  return entry;
}

constexpr Label settings_entry() {
  Label entry = entry_of("settings", "Tervo Settings", {720, 640});
  entry.min_inner_size = LogicalSize{640, 560};
  entry.maximizable = false;
  entry.regular = true;
  return entry;
}

constexpr Label stack_entry() {
  PanelSettings traits;
  traits.panel_class = PanelClass::Stack;
  // The sum of both bits, 128 + 8; resizable keeps its default of true to match.
  traits.style_mask = 136;  // non-activating and resizable
  traits.hides_on_deactivate = false;
  traits.collection_behaviour = 257;  // on every space, beside full-screen windows
  Label entry = as_panel(entry_of("stack", "Paste Stack", {320, 320}), traits);
  entry.min_inner_size = LogicalSize{280, 240};
  entry.transparent = true;
  return entry;
}

constexpr std::array<Label, 5> kLabels = {firstrun_entry(), history_entry(), popup_entry(), settings_entry(),
                                          stack_entry()};

// find searches by halves and could miss an entry that is out of order, so a wrong order stops the
// build.
static_assert(std::ranges::is_sorted(kLabels, {}, &Label::label));

constexpr std::string_view kSurfaceKey = "surface=";

}  // namespace

std::span<const Label> all() { return kLabels; }

// The pointer leads into the constant table and stays valid for the whole run.
const Label* find(std::string_view label) {
  auto it = std::ranges::lower_bound(kLabels, label, {}, &Label::label);
  return it != kLabels.end() && it->label == label ? &*it : nullptr;
}

// The surface is appended without escaping, and surface_of does not unescape, so the two agree on
// plain names.
std::string page_url(std::string_view surface) {
  std::string url = "index.html?";
  url += kSurfaceKey;
  url += surface;
  return url;
}

// For "index.html?a=1&surface=stack#top" the query is cut at "#", "a=1" is passed over and "stack"
// is returned. The first match wins, and "surface=" gives an empty text, not none.
std::optional<std::string> surface_of(std::string_view url) {
  const auto query = url.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    // The key includes "=", so a parameter such as "surfaces=x" does not match.
    if (pair.starts_with(kSurfaceKey)) return std::string(pair.substr(kSurfaceKey.size()));
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return std::nullopt;
}

// kind, regular and panel are not carried over; whoever needs them goes back to the entry.
WindowConfig window_config(const Label& label) {
  WindowConfig config;
  config.label = std::string(label.label);
  config.url = page_url(label.surface);
  config.title = std::string(label.title);
  config.inner_size = label.inner_size;
  config.min_inner_size = label.min_inner_size;
  config.resizable = label.resizable;
  config.minimizable = label.minimizable;
  config.maximizable = label.maximizable;
  config.decorations = label.decorations;
  config.visible = label.visible;
  config.always_on_top = label.always_on_top;
  config.transparent = label.transparent;
  config.background_throttling = label.background_throttling;
  return config;
}

std::expected<std::shared_ptr<Panel>, ShellError> convert_to_panel(Panels& panels, Window& window) {
  const Label* entry = find(window.label());
  // The presence of panel settings decides here, not kind.
  if (entry == nullptr || !entry->panel) {
    return std::unexpected(ShellError{"window " + window.label() + " is not a panel"});
  }
  const PanelSettings& traits = *entry->panel;
  auto converted = panels.convert(window, traits.panel_class);
  if (!converted) return converted;
  Panel& panel = **converted;
  // The mask comes first because it can fail. The window has been converted by then, and this
  // function does not turn it back.
  if (auto masked = panel.set_style_mask(traits.style_mask); !masked) return std::unexpected(masked.error());
  if (traits.hides_on_deactivate) panel.set_hides_on_deactivate(*traits.hides_on_deactivate);
  if (traits.collection_behaviour) panel.set_collection_behaviour(*traits.collection_behaviour);
  if (traits.rounded_chrome) panel.round_chrome();
  return converted;
}

}  // namespace tervo::shell::labels
