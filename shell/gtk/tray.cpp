#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <libayatana-appindicator/app-indicator.h>

#include "base/log.h"
#include "platform/common/private_files.h"
#include "shell/gtk/accelerator.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/xembed_tray.h"

namespace tervo::shell::gtk {

namespace fs = std::filesystem;

namespace {

using Activate = std::function<void(const std::string& id)>;

struct ItemData {
  std::string id;
  std::shared_ptr<Activate> activate;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (*item->activate) (*item->activate)(item->id);
}

void show_accelerator(GtkWidget* item, const std::optional<std::string>& accelerator) {
  if (!accelerator) return;
  auto parsed = parse_accelerator(*accelerator);
  if (!parsed) return;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk_accelerator(*parsed).c_str(), &key, &mods);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (key != 0 && label != nullptr && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

void fill(GtkMenuShell* shell, const Menu& menu, const std::shared_ptr<Activate>& activate) {
  for (const auto& entry : menu) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuItem::Kind::Submenu: {
        item = gtk_menu_item_new_with_label(entry.title.c_str());
        GtkWidget* sub = gtk_menu_new();
        fill(GTK_MENU_SHELL(sub), entry.items, activate);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        break;
      }
      case MenuItem::Kind::Predefined:
        if (entry.predefined != PredefinedItem::Separator) continue;  // the window's own keys serve the others
        item = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Check:
        item = gtk_check_menu_item_new_with_label(entry.title.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case MenuItem::Kind::Normal:
      case MenuItem::Kind::Icon:
        item = gtk_menu_item_new_with_label(entry.title.c_str());
        break;
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.kind != MenuItem::Kind::Predefined && entry.kind != MenuItem::Kind::Submenu) {
      show_accelerator(item, entry.accelerator);
      // Connected after the check state was set, so building fires nothing.
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_item_activate), new ItemData{entry.id, activate},
          [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags{});
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
  }
}

// The process that wrote a tray icon file, from its name
// ("tray-<pid>-<serial>.png"); nothing for any other file.
std::optional<pid_t> icon_owner(const std::string& name) {
  constexpr std::string_view kPrefix = "tray-";
  constexpr std::string_view kSuffix = ".png";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view middle =
      std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(middle.data(), middle.data() + dash, pid);
  if (error != std::errc{} || end != middle.data() + dash || pid <= 0) return std::nullopt;
  for (char c : middle.substr(dash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return pid;
}

// Writes `png` as a private file in `folder` (0600), in place of any file there.
std::expected<fs::path, ShellError> write_icon(const fs::path& folder, std::uint64_t serial, const std::string& png) {
  const fs::path path = folder / ("tray-" + std::to_string(::getpid()) + "-" + std::to_string(serial) + ".png");
  if (!platform::write_private(path, png)) return std::unexpected(ShellError{"cannot write the tray icon"});
  return path;
}

}  // namespace

GtkWidget* build_gtk_menu(const Menu& menu, const std::function<void(const std::string& id)>& on_activate) {
  GtkWidget* widget = gtk_menu_new();
  fill(GTK_MENU_SHELL(widget), menu, std::make_shared<Activate>(on_activate));
  return widget;
}

// The tray icon as an application indicator, where the desktop has neither a
// StatusNotifierWatcher nor a system tray yet (the library takes whichever
// comes): its menu opens on any click; the icon is a private PNG file that
// each new frame replaces.
class ShellTray final : public Tray {
 public:
  ShellTray(GtkAppImpl& app, TrayConfig config, fs::path folder)
      : app_(app), id_(config.id), config_(std::move(config)), folder_(std::move(folder)) {}

  ~ShellTray() override {
    if (indicator_ != nullptr) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    for (const auto& file : files_) ::unlink(file.c_str());
  }

  std::expected<void, ShellError> init() {
    auto icon = write_icon(folder_, serial_++, config_.icon_png);
    if (!icon) return std::unexpected(icon.error());
    files_.push_back(*icon);
    indicator_ = app_indicator_new(id_.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (!config_.tooltip.empty()) app_indicator_set_title(indicator_, config_.tooltip.c_str());
    return set_menu(config_.menu);
  }

  const std::string& id() const override { return id_; }

  std::expected<void, ShellError> set_icon(const std::string& png) override {
    auto icon = write_icon(folder_, serial_++, png);
    if (!icon) return std::unexpected(icon.error());
    app_indicator_set_icon_full(indicator_, icon->c_str(), config_.tooltip.c_str());
    files_.push_back(*icon);
    // The indicator may still read the frame before; older ones go.
    while (files_.size() > 2) {
      ::unlink(files_.front().c_str());
      files_.erase(files_.begin());
    }
    config_.icon_png = png;
    return {};
  }

  std::expected<void, ShellError> set_icon_as_template(bool on) override {
    config_.icon_as_template = on;
    return {};
  }

  // The indicator shows the frames' pixels only, drawn for the desktop's look.
  std::expected<void, ShellError> set_icon_named(const std::optional<NamedIcon>& icon) override {
    config_.icon_named = icon;
    return {};
  }

  std::expected<void, ShellError> set_menu(const Menu& menu) override {
    config_.menu = menu;
    GtkAppImpl* app = &app_;
    const MenuEventHandler handler = config_.on_menu_event;
    GtkWidget* widget = build_gtk_menu(menu, [app, handler](const std::string& id) {
      if (handler) handler(*app, MenuEvent{id});
    });
    app_indicator_set_menu(indicator_, GTK_MENU(widget));
    return {};
  }

  std::expected<void, ShellError> set_tooltip(const std::string& tooltip) override {
    config_.tooltip = tooltip;
    app_indicator_set_title(indicator_, tooltip.c_str());
    return {};
  }

 private:
  GtkAppImpl& app_;
  const std::string id_;
  TrayConfig config_;
  fs::path folder_;
  AppIndicator* indicator_ = nullptr;
  std::uint64_t serial_ = 0;
  std::vector<fs::path> files_;
};

void remove_tray_icons(const fs::path& folder, bool own_too) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = icon_owner(it->path().filename().string());
    if (!owner) continue;
    const bool own = *owner == ::getpid();
    // A process that is gone cannot take its frames away any more.
    const bool gone = !own && ::kill(*owner, 0) != 0 && errno == ESRCH;
    if ((own && own_too) || gone) ::unlink(it->path().c_str());
  }
}

std::expected<std::shared_ptr<Tray>, ShellError> make_tray(GtkAppImpl& app, TrayConfig config) {
  // A tray host with a watcher gets our own item, which tells a left click
  // from the menu's; the indicator library serves the others.
  if (auto item = make_status_notifier(app, config)) return item;
  // A tray of the XEmbed kind gets a status icon of our own, which tells a
  // left click from the menu's and takes the panel's colours.
  if (xembed::tray_manager_present()) return make_xembed_tray(app, std::move(config));
  auto folder = app.private_dir();
  if (!folder) return std::unexpected(folder.error());
  // Frames left by runs that ended without removing theirs (a crash).
  remove_tray_icons(*folder, /*own_too=*/false);
  auto tray = std::make_shared<ShellTray>(app, std::move(config), *folder);
  if (auto ok = tray->init(); !ok) return std::unexpected(ok.error());
  return std::shared_ptr<Tray>(std::move(tray));
}

}  // namespace tervo::shell::gtk
