// Menus (the application menu and the tray's), the tray icon and their events.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/include/types.h"

namespace tervo::shell {

class App;

// The platform's own menu items, with their own titles, accelerators and behaviour.
enum class PredefinedItem {
  Separator,
  About,
  Hide,
  HideOthers,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize
};

struct MenuItem {
  enum class Kind { Normal, Check, Icon, Predefined, Submenu };
  Kind kind = Kind::Normal;
  std::string id;
  std::string title;
  std::optional<std::string> accelerator;
  bool enabled = true;
  bool checked = false;  // Check items
  std::string icon_png;  // Icon items
  PredefinedItem predefined = PredefinedItem::Separator;
  std::vector<MenuItem> items;  // Submenu items

  static MenuItem item(std::string id, std::string title, std::optional<std::string> accelerator = std::nullopt,
                       bool enabled = true) {
    MenuItem m;
    m.id = std::move(id);
    m.title = std::move(title);
    m.accelerator = std::move(accelerator);
    m.enabled = enabled;
    return m;
  }
  static MenuItem separator() { return standard(PredefinedItem::Separator); }
  static MenuItem standard(PredefinedItem which) {
    MenuItem m;
    m.kind = Kind::Predefined;
    m.predefined = which;
    return m;
  }
  static MenuItem submenu(std::string title, std::vector<MenuItem> items) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.title = std::move(title);
    m.items = std::move(items);
    return m;
  }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// For the application menu: its submenus; for the tray: its items.
using Menu = std::vector<MenuItem>;

struct MenuEvent {
  std::string id;
};
using MenuEventHandler = std::function<void(App& app, const MenuEvent& event)>;

struct TrayIconEvent {
  enum class Button { Left, Right, Middle };
  enum class State { Down, Up };
  Button button = Button::Left;
  State state = State::Up;
};
using TrayIconEventHandler = std::function<void(App& app, const TrayIconEvent& event)>;

// An icon a tray host finds by name, for hosts that draw named icons in
// their own colours: `name` ends in "-symbolic" for one drawn in the panel's
// colour; `svg` is the file's text.
struct NamedIcon {
  std::string name;
  std::string svg;
  friend bool operator==(const NamedIcon&, const NamedIcon&) = default;
};

struct TrayConfig {
  std::string id;
  std::string icon_png;
  bool icon_as_template = false;
  // Offered beside the pixels when set.
  std::optional<NamedIcon> icon_named;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual std::expected<void, ShellError> set_icon(const std::string& png) = 0;
  virtual std::expected<void, ShellError> set_icon_as_template(bool on) = 0;
  virtual std::expected<void, ShellError> set_icon_named(const std::optional<NamedIcon>& icon) = 0;
  virtual std::expected<void, ShellError> set_menu(const Menu& menu) = 0;
  virtual std::expected<void, ShellError> set_tooltip(const std::string& tooltip) = 0;
};

}  // namespace tervo::shell
