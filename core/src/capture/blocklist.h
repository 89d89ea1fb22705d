// The blocklist beyond the capture gate: the installed applications, the
// curated seeding of password managers and keychain tools (each curated
// pattern applies at most once, recorded in the ledger
// `privacy.seededAppKeys`), and the bodies of the blocklist editor's
// commands.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/src/settings/privacy.h"
#include "core/src/util/host_error.h"
#include "platform/include/installed_apps.h"
#include "platform/include/window_system.h"
#include "shell/include/app.h"

namespace tervo::blocklist {

// The curated app-key patterns, in seeding order.
inline constexpr std::array<std::string_view, 9> kCuratedPatterns = {
    "1password*",   "bitwarden*", "dashlane*",       "lastpass*", "keepassxc*",
    "proton-pass*", "enpass*",    "keychain-access", "passwords",
};

// One installed application as (app key, label).
struct InstalledApp {
  std::string app_key;
  std::string label;
  friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

// The installed applications with their keys, in listing order.
std::vector<InstalledApp> list_installed(platform::InstalledApps& apps);

struct PrivacySync {
  std::optional<std::vector<privacy::BlocklistEntry>> blocklist;  // the new whole list; none when nothing was added
  std::optional<std::vector<std::string>> seeded_app_keys;        // the new whole ledger; none when unchanged
  std::size_t added = 0;
  friend bool operator==(const PrivacySync&, const PrivacySync&) = default;
};

// The seeding decision: each curated pattern not yet in the ledger that an
// installed application's key matches is recorded, and its entry is added
// unless an appKey entry already names that application.
PrivacySync compute_privacy_sync(std::span<const InstalledApp> installed,
                                 std::span<const privacy::BlocklistEntry> blocklist,
                                 std::span<const std::string> ledger);

// One answer of `blocklist_resolve`: {"installed", "iconUrl", "label"}.
struct ResolvedBlocklistApp {
  bool installed = false;
  std::optional<std::string> icon_url;
  std::optional<std::string> label;
  json::Value to_json() const;
  friend bool operator==(const ResolvedBlocklistApp&, const ResolvedBlocklistApp&) = default;
};

// The answer of `blocklist_pick_app` when an application was chosen:
// {"appKey", "label"}.
struct BlocklistAppPick {
  std::string app_key;
  std::string label;
  json::Value to_json() const;
  friend bool operator==(const BlocklistAppPick&, const BlocklistAppPick&) = default;
};

// Each entry against the installed applications (keys and names, case
// folded); an installed match carries its name and, when it can be cached,
// its icon's URL.
std::vector<ResolvedBlocklistApp> resolve_entries(std::span<const privacy::BlocklistEntry> entries,
                                                  std::span<const platform::InstalledBundle> bundles,
                                                  const std::filesystem::path& icon_folder,
                                                  platform::IconSource& icons);

// The label of a picked application file: its stem (a name without a dot,
// or with a leading dot only, stays whole); empty when the path ends in no name.
std::string picked_label(const std::filesystem::path& path);

// The seeding run of the Settings window (blocking pool): the same decision
// as at start-up over the registered settings store, written through it
// (validated, and told to its listeners). Nothing without a store.
void seed_from_settings(shell::App& app);

// Body of `blocklist_resolve` (blocking pool): internal when the data folder
// cannot be resolved.
std::expected<std::vector<ResolvedBlocklistApp>, HostError> blocklist_resolve(
    shell::App& app, std::span<const privacy::BlocklistEntry> entries);
// Body of `blocklist_pick_app` (blocking pool): none when cancelled.
std::expected<std::optional<BlocklistAppPick>, HostError> blocklist_pick_app(shell::App& app);

}  // namespace tervo::blocklist
