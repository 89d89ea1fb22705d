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
#include <variant>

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

// The autostart entry in `autostart_dir` starting `executable`; none of
// either: the login item is not available (NoBundle).
LoginItemSetter xdg_setter(std::optional<std::filesystem::path> autostart_dir,
                           std::optional<std::filesystem::path> executable);
// $XDG_CONFIG_HOME/autostart, else `home`/.config/autostart.
std::optional<std::filesystem::path> autostart_dir(const std::optional<std::filesystem::path>& home);
// The entry's text for `executable`, the path quoted for the Exec key.
std::string entry_text(const std::filesystem::path& executable);

// Runs the setter, logs its outcome and answers the correction of the setting.
std::optional<bool> apply(const LoginItemSetter& setter, bool desired, Mode mode);
// The start-up reconcile, its correction written, then the listener.
void wire(settings::SettingsStore& store, LoginItemSetter setter);

}  // namespace tervo::startup
