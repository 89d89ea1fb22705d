// The headless tray icons and menus: what the core set on them, and clicks a
// test makes on them.
#include "shell/headless/headless.h"

namespace tervo::shell::headless {

// --------------------------------------------------------------- HeadlessTray

HeadlessTray::HeadlessTray(TrayConfig config) : id_(config.id), config_(std::move(config)) {}

// Like the other setters, replaces one field of the stored config and succeeds; the bytes are kept
// without being decoded.
std::expected<void, ShellError> HeadlessTray::set_icon(const std::string& png) {
  std::lock_guard lock(mutex_);
  config_.icon_png = png;
  return {};
}

std::expected<void, ShellError> HeadlessTray::set_icon_as_template(bool on) {
  std::lock_guard lock(mutex_);
  config_.icon_as_template = on;
  return {};
}

// Leaves icon_png alone, so a snapshot may hold both icons; none clears just the named one.
std::expected<void, ShellError> HeadlessTray::set_icon_named(const std::optional<NamedIcon>& icon) {
  std::lock_guard lock(mutex_);
  config_.icon_named = icon;
  return {};
}

std::expected<void, ShellError> HeadlessTray::set_menu(const Menu& menu) {
  std::lock_guard lock(mutex_);
  config_.menu = menu;
  return {};
}

std::expected<void, ShellError> HeadlessTray::set_tooltip(const std::string& tooltip) {
  std::lock_guard lock(mutex_);
  config_.tooltip = tooltip;
  return {};
}

// The copy includes the event handlers. The click tasks call them from it with the tray's mutex
// free, so a handler may change its own tray.
TrayConfig HeadlessTray::snapshot() const {
  std::lock_guard lock(mutex_);
  return config_;
}

// ---------------------------------------------------------------------- menus

std::expected<void, ShellError> HeadlessApp::set_menu(const Menu& menu) {
  std::lock_guard lock(mutex_);
  menu_ = menu;
  return {};
}

// None until the first set_menu.
std::optional<Menu> HeadlessApp::app_menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

// The id is not looked up in the menu: any text reaches the handler.
void HeadlessApp::menu_click(std::string id) {
  post([this, id = std::move(id)] {
    if (hooks_.on_menu_event) hooks_.on_menu_event(*this, MenuEvent{id});
  });
}

// ---------------------------------------------------------------------- trays

std::expected<std::shared_ptr<Tray>, ShellError> HeadlessApp::create_tray(TrayConfig config) {
  if (config.id.empty()) return std::unexpected(ShellError{"a tray icon needs an id"});
  auto tray = std::make_shared<HeadlessTray>(std::move(config));
  std::lock_guard lock(mutex_);
  // The check and the insertion share one lock, so of two threads using the same id one gets the
  // error. The id is read from the tray because config has been moved from.
  if (trays_.contains(tray->id()))
    return std::unexpected(ShellError{"a tray icon with id `" + tray->id() + "` exists"});
  trays_.emplace(tray->id(), tray);
  return tray;
}

std::shared_ptr<Tray> HeadlessApp::tray(std::string_view id) const { return headless_tray(id); }

std::shared_ptr<HeadlessTray> HeadlessApp::headless_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

void HeadlessApp::tray_menu_click(std::string tray_id, std::string item_id) {
  post([this, tray_id = std::move(tray_id), item_id = std::move(item_id)] {
    // Looked up when the task runs: a tray created after the click but before the pump still gets
    // it, and an unknown id is dropped silently.
    auto tray = headless_tray(tray_id);
    if (!tray) return;
    auto config = tray->snapshot();
    if (config.on_menu_event) config.on_menu_event(*this, MenuEvent{item_id});
  });
}

void HeadlessApp::tray_icon_event(std::string tray_id, TrayIconEvent event) {
  post([this, tray_id = std::move(tray_id), event] {
    auto tray = headless_tray(tray_id);
    if (!tray) return;
    auto config = tray->snapshot();
    // The handler is optional; without one the event is dropped.
    if (config.on_icon_event) config.on_icon_event(*this, event);
  });
}

}  // namespace tervo::shell::headless
