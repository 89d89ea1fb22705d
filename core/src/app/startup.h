// Launch at login: the setting `startup.runAtLogin` kept in step with the
// desktop's autostart entry (an XDG autostart file). At start-up a change
// the user made to the entry outside the program wins over the setting;
// afterwards every change of the setting is applied to the entry.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/settings/settings.h"

namespace tervo::startup {

inline constexpr std::string_view kSettingKey = "startup.runAtLogin";
inline constexpr std::string_view kEntryName = "app.tervo.desktop.desktop";

enum class Mode { Startup, Change };

struct Applied {
  std::string before, after;
};
struct NoBundle {};
struct Unconfirmed {
  std::string before, after;
};
struct UserRemoved {
  std::string status;
};
struct UserAdded {
  std::string status;
};
struct Failed {
  std::string error;
};
using LoginItemOutcome = std::variant<Applied, NoBundle, Unconfirmed, UserRemoved, UserAdded, Failed>;
using LoginItemSetter = std::function<LoginItemOutcome(bool desired, Mode mode)>;

// The desktops of this session, from $XDG_CURRENT_DESKTOP (a colon list).
std::vector<std::string> current_desktops();

// Whether the desktop starts an autostart entry with this text at login in a
// session of `desktops`. The desktops' own off switches say no: Hidden=true,
// X-GNOME-Autostart-enabled=false, an OnlyShowIn that names none of them, a
// NotShowIn that names one before OnlyShowIn does.
bool entry_switched_on(std::string_view text, const std::vector<std::string>& desktops);

// The autostart entry in `autostart_dir` starting `executable`; none of
// either: the login item is not available (NoBundle). An entry the user
// switched off counts as none and is never rewritten at start-up.
LoginItemSetter xdg_setter(std::optional<std::filesystem::path> autostart_dir,
                           std::optional<std::filesystem::path> executable,
                           std::vector<std::string> desktops = current_desktops());
// $XDG_CONFIG_HOME/autostart, else `home`/.config/autostart.
std::optional<std::filesystem::path> autostart_dir(const std::optional<std::filesystem::path>& home);
// The entry's text for `executable`, the path quoted for the Exec key.
std::string entry_text(const std::filesystem::path& executable);

// Runs the setter, logs its outcome and answers the correction of the setting.
std::optional<bool> apply(const LoginItemSetter& setter, bool desired, Mode mode);
// The start-up reconcile, its correction written, then the listener.
void wire(settings::SettingsStore& store, LoginItemSetter setter);

}  // namespace tervo::startup
