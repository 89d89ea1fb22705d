/*
 * Links blocklist entries to the applications installed here, in three flows. seed_from_settings
 * reads the stored blocklist and ledger, lets compute_privacy_sync decide without side effects,
 * and writes back only the lists that changed. blocklist_resolve tells which of the entries it is
 * given are installed, and blocklist_pick_app turns the user's choice into a key and a label. The
 * flows agree because each derives the app key from a name through window_info::derive_app_key,
 * and the last two share one icon folder.
 */
#include "core/src/capture/blocklist.h"

#include <algorithm>
#include <set>

#include "base/log.h"
#include "core/src/capture/icons.h"
#include "core/src/capture/privacy_rules.h"
#include "core/src/capture/window_info.h"
#include "core/src/files/paths.h"
#include "core/src/settings/settings.h"
#include "core/src/util/utf8.h"

namespace tervo::blocklist {

namespace {

constexpr std::string_view kIconFolder = "icons.noindex";
constexpr std::string_view kBlocklistLog = "tervo_lib::blocklist";
constexpr std::string_view kPickAppTitle = "Add App to Blocklist";

// All or nothing: one item that is not a text empties the whole answer, so ["a", 3] gives no texts
// rather than "a".
std::vector<std::string> texts_of(const json::Value& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value.as_array()) {
    if (!item.is_string()) return {};
    out.push_back(item.as_string());
  }
  return out;
}

}  // namespace

std::vector<InstalledApp> list_installed(platform::InstalledApps& apps) {
  std::vector<InstalledApp> out;
  // The key is derived before the name is moved: a braced list is evaluated from left to right, so
  // the two must keep this order.
  for (auto& bundle : apps.installed_bundles())
    out.push_back({window_info::derive_app_key(bundle.name), std::move(bundle.name)});
  return out;
}

// The ledger holds the curated patterns already dealt with. It is kept apart from the blocklist so
// that an entry the user deletes is not added again. With three patterns, one in the ledger and
// the other two installed, one of them already blocked, the ledger grows by two and added is 1.
PrivacySync compute_privacy_sync(std::span<const InstalledApp> installed,
                                 std::span<const privacy::BlocklistEntry> blocklist,
                                 std::span<const std::string> ledger) {
  const std::set<std::string, std::less<>> applied(ledger.begin(), ledger.end());
  std::vector<std::string> newly;
  std::vector<privacy::BlocklistEntry> added;
  for (std::string_view pattern : kCuratedPatterns) {
    if (applied.contains(pattern)) continue;
    auto app = std::find_if(installed.begin(), installed.end(),
                            [&](const InstalledApp& a) { return privacy::match_value(pattern, a.app_key, true); });
    // A pattern without an installed application stays out of the ledger, so it is tried again at
    // a later start, when the application may be there.
    if (app == installed.end()) continue;
    newly.emplace_back(pattern);
    const bool named = std::any_of(blocklist.begin(), blocklist.end(), [&](const privacy::BlocklistEntry& e) {
      return e.match == privacy::BlocklistMatch::AppKey && privacy::match_value(e.value, app->app_key, true);
    });
    // The entry stores the pattern, not the key of the application found, and takes its label from
    // the first match.
    if (!named) added.push_back({privacy::BlocklistMatch::AppKey, std::string(pattern), app->label});
  }
  PrivacySync sync;
  if (newly.empty()) return sync;
  sync.seeded_app_keys = std::vector<std::string>(ledger.begin(), ledger.end());
  sync.seeded_app_keys->insert(sync.seeded_app_keys->end(), newly.begin(), newly.end());
  sync.added = added.size();
  if (!added.empty()) {
    sync.blocklist = std::vector<privacy::BlocklistEntry>(blocklist.begin(), blocklist.end());
    sync.blocklist->insert(sync.blocklist->end(), added.begin(), added.end());
  }
  return sync;
}

json::Value ResolvedBlocklistApp::to_json() const {
  json::Object out;
  out.set("installed", installed);
  out.set("iconUrl", icon_url ? json::Value(*icon_url) : json::Value(nullptr));
  out.set("label", label ? json::Value(*label) : json::Value(nullptr));
  return out;
}

json::Value BlocklistAppPick::to_json() const {
  json::Object out;
  out.set("appKey", app_key);
  out.set("label", label);
  return out;
}

// One answer per entry in the entries' order, so the caller can pair them by position; an entry
// that matches nothing gets a default answer.
std::vector<ResolvedBlocklistApp> resolve_entries(std::span<const privacy::BlocklistEntry> entries,
                                                  std::span<const platform::InstalledBundle> bundles,
                                                  const std::filesystem::path& icon_folder,
                                                  platform::IconSource& icons) {
  std::vector<std::string> keys;
  keys.reserve(bundles.size());
  for (const auto& b : bundles) keys.push_back(window_info::derive_app_key(b.name));

  std::vector<ResolvedBlocklistApp> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    ResolvedBlocklistApp answer;
    // The first matching bundle speaks for the entry; the break keeps a broad pattern from
    // fetching icons for further matches.
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      if (!privacy::entry_matches(entry, keys[i], bundles[i].name)) continue;
      answer.installed = true;
      answer.icon_url = icons::ensure_app_icon(icon_folder, keys[i], bundles[i].path, icons);
      answer.label = bundles[i].name;
      break;
    }
    out.push_back(std::move(answer));
  }
  return out;
}

std::string picked_label(const std::filesystem::path& path) {
  // A trailing separator does not hide the last name.
  const std::filesystem::path named = path.has_filename() ? path : path.parent_path();
  const std::string name = named.filename().string();
  if (name.empty() || name == "." || name == "..") return "";
  // Only the last extension goes: "Foo.1.app" gives "Foo.1", while ".foo" stays whole. A path
  // ending in a separator, such as "/a/Foo.app/", was reduced to "Foo.app" above.
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return utf8::lossy(stem);
}

void seed_from_settings(shell::App& app) {
  auto store = app.try_state<settings::SettingsStore>();
  if (!store) return;
  auto installed = app.try_state<platform::InstalledApps>();
  const auto apps = installed ? list_installed(*installed) : std::vector<InstalledApp>{};
  const auto blocklist =
      privacy::blocklist_from_json(store->get("privacy.blocklist")).value_or(std::vector<privacy::BlocklistEntry>{});
  const auto ledger = texts_of(store->get("privacy.seededAppKeys"));
  const auto sync = compute_privacy_sync(apps, blocklist, ledger);
  // The blocklist is written before the ledger. If the program stops in between, the next start
  // finds the entries already named and only completes the ledger; the other order would record a
  // default that was never added.
  if (sync.blocklist) {
    json::Array entries;
    for (const auto& entry : *sync.blocklist) entries.push_back(entry.to_json());
    if (auto set = store->set("privacy.blocklist", json::Value(std::move(entries))); !set)
      LOG_ERROR(kBlocklistLog, "seed blocklist set failed: {}", set.error().message());
  }
  if (sync.seeded_app_keys) {
    json::Array keys(sync.seeded_app_keys->begin(), sync.seeded_app_keys->end());
    if (auto set = store->set("privacy.seededAppKeys", json::Value(std::move(keys))); !set)
      LOG_ERROR(kBlocklistLog, "seed ledger set failed: {}", set.error().message());
  }
  if (sync.added > 0) LOG_INFO(kBlocklistLog, "seeded {} curated privacy default(s)", sync.added);
}

std::expected<std::vector<ResolvedBlocklistApp>, HostError> blocklist_resolve(
    shell::App& app, std::span<const privacy::BlocklistEntry> entries) {
  auto data = paths::data_dir(app);
  if (!data) return std::unexpected(data.error());
  auto installed = app.try_state<platform::InstalledApps>();
  auto icon_source = app.try_state<platform::IconSource>();
  if (!installed || !icon_source) return std::unexpected(HostError::internal("platform services not registered"));
  const auto bundles = installed->installed_bundles();
  return resolve_entries(entries, bundles, *data / kIconFolder, *icon_source);
}

namespace {

// The user's choice: an application of the desktop's list (with the icon
// the chooser showed), or a file from the applications folder.
std::optional<shell::PickedApplication> choose_application(shell::App& app, const platform::AppPickerFolder& picker) {
  if (picker.by_name) return app.dialogs().pick_application({std::string(kPickAppTitle)});
  auto chosen = app.dialogs().pick_file({shell::FileFilter{picker.filter_name, picker.extensions}, picker.folder});
  if (!chosen) return std::nullopt;
  // A picked file brings no icon, so only the icon source can supply one later.
  return shell::PickedApplication{std::move(*chosen), {}};
}

}  // namespace

// Three results: a pick, an empty optional when the user cancels, and an error when there is no
// data folder.
std::expected<std::optional<BlocklistAppPick>, HostError> blocklist_pick_app(shell::App& app) {
  // The platform says where its applications live (bundles in /Applications,
  // or a desktop that lists them by name and icon) and reads the name of a
  // chosen one.
  auto installed = app.try_state<platform::InstalledApps>();
  const auto picker =
      installed ? installed->picker_folder() : platform::AppPickerFolder{"Applications", {"app"}, "/Applications"};
  auto picked = choose_application(app, picker);
  if (!picked) return std::optional<BlocklistAppPick>();
  const std::filesystem::path& chosen = picked->entry;
  const std::string& shown_icon = picked->icon_png;
  BlocklistAppPick pick;
  auto named = installed ? installed->name_of(chosen) : std::nullopt;
  // The platform's own name is preferred, as installed applications are keyed by their names too;
  // a missing or empty one falls back to the file name.
  pick.label = named && !named->empty() ? *named : picked_label(chosen);
  pick.app_key = window_info::derive_app_key(pick.label);
  auto data = paths::data_dir(app);
  if (!data) return std::unexpected(data.error());
  const auto icon_folder = *data / kIconFolder;
  std::optional<std::string> cached;
  if (auto icon_source = app.try_state<platform::IconSource>())
    cached = icons::ensure_app_icon(icon_folder, pick.app_key, chosen, *icon_source);
  // An icon the desktop draws from its theme (a drawing, another theme's
  // picture) is kept as the chooser showed it.
  if (!cached && !shown_icon.empty()) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(shown_icon.data());
    (void)icons::cache_icon_bytes_if_missing(icon_folder, pick.app_key, {bytes, shown_icon.size()});
  }
  return std::optional<BlocklistAppPick>(std::move(pick));
}

}  // namespace tervo::blocklist
