/*
 * Seeds the curated blocklist, connects the objects that a capture needs, and reacts to each
 * outcome. Control starts in wire_capture(), which seeds first and loads the privacy settings
 * afterwards, then puts the shared objects both into the service or the watcher's handler and into
 * the application's state. The handler is built and spawned only when the closure held by
 * CaptureStarter runs. From then on outcomes come back through the hook to on_copy_hook(), which
 * tells the paste stack and then the tray. Both links are looked up on every call, so either may
 * be absent.
 */
#include "core/src/capture/capture_wiring.h"

#include <algorithm>

#include "base/log.h"
#include "core/src/capture/blocklist.h"
#include "core/src/capture/copy_links.h"
#include "core/src/capture/icons.h"
#include "core/src/capture/suppression.h"
#include "core/src/capture/window_info.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/settings/settings.h"
#include "core/src/util/ulid.h"

namespace tervo {

namespace {

constexpr std::string_view kCaptureWiringLog = "tervo_lib";
constexpr std::string_view kBlocklistKey = "privacy.blocklist";
constexpr std::string_view kLedgerKey = "privacy.seededAppKeys";
constexpr std::string_view kIndicatorKey = "tray.showCopiedIndicator";
// The replace depends on `key` being unique in the settings table; without that, each save would
// add another row.
constexpr const char* kSaveRow = "INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)";

// The ledger row as a list of texts; anything unreadable is an empty ledger.
std::vector<std::string> read_ledger(sqlite::Connection& conn) {
  auto row = settings::read_row(conn, kLedgerKey);
  if (!row || !*row) return {};
  auto value = json::parse(**row);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> ledger;
  for (const auto& item : value->as_array()) {
    // One item that is not a text discards the whole ledger: ["a", 3, "b"] reads as empty, not as
    // "a" and "b".
    if (!item.is_string()) return {};
    ledger.push_back(item.as_string());
  }
  return ledger;
}

// Wall-clock milliseconds since the Unix epoch; 0 for a time before it.
Clock wall_clock() {
  return [] { return std::max<std::int64_t>(system_now_ms(), 0); };
}

std::expected<void, std::string> save_row(sqlite::Connection& conn, std::string_view key, const json::Value& value) {
  auto saved = conn.execute(kSaveRow, key, json::dump(value));
  if (!saved) return std::unexpected(saved.error().message);
  return {};
}

}  // namespace

std::optional<std::function<void()>> CaptureStarter::take() {
  std::lock_guard lock(mutex_);
  // std::exchange empties the member in the same step, so of two racing callers one gets the
  // closure and the other gets none. The caller runs it after the lock is released.
  return std::exchange(closure_, std::nullopt);
}

void seed_curated_blocklist(db::SharedConnection& write, platform::InstalledApps& installed) {
  // The applications are listed before the connection is locked, so other writers do not wait for
  // the listing. The lock then covers both reads and both writes, so no other user of this
  // connection can change the blocklist in between.
  const auto apps = blocklist::list_installed(installed);
  auto conn = write.lock();
  const auto privacy = settings::load_privacy(*conn);
  const auto ledger = read_ledger(*conn);
  const auto sync = blocklist::compute_privacy_sync(apps, privacy.blocklist, ledger);
  // An absent list means nothing to write, and its row is left untouched. The blocklist and the
  // ledger are saved separately, and a failed save of the first does not stop the second.
  if (sync.blocklist) {
    json::Array entries;
    for (const auto& entry : *sync.blocklist) entries.push_back(entry.to_json());
    if (auto saved = save_row(*conn, kBlocklistKey, json::Value(std::move(entries))); !saved)
      LOG_ERROR(kCaptureWiringLog, "seed blocklist save failed: {}", saved.error());
  }
  if (sync.seeded_app_keys) {
    json::Array keys(sync.seeded_app_keys->begin(), sync.seeded_app_keys->end());
    if (auto saved = save_row(*conn, kLedgerKey, json::Value(std::move(keys))); !saved)
      LOG_ERROR(kCaptureWiringLog, "seed ledger save failed: {}", saved.error());
    if (sync.added != 0) LOG_INFO(kCaptureWiringLog, "seeded {} curated privacy default(s)", sync.added);
  }
}

void on_copy_hook(shell::App& app, const capture::CaptureOutcome& outcome) {
  // A failed outcome matches neither branch, so the stack hears nothing of it.
  if (auto stack = app.try_state<CopyStackLink>()) {
    if (const auto* captured = std::get_if<capture::Captured>(&outcome)) {
      stack->captured(captured->id);
    } else if (const auto* skipped = std::get_if<capture::Skipped>(&outcome)) {
      stack->skipped(capture::skip_reason_text(skipped->reason));
    }
  }
  if (!std::holds_alternative<capture::Captured>(outcome)) return;
  auto tray = app.try_state<CopyTrayLink>();
  if (!tray) return;
  bool indicator = false;
  if (auto store = app.try_state<settings::SettingsStore>()) {
    const json::Value value = store->get(kIndicatorKey);
    // Only a stored false turns the indicator off; a null, a number or a text counts as on.
    // Without a settings store it stays off.
    indicator = !(value.is_bool() && !value.as_bool());
  }
  // With no warning shown and the indicator off, nothing is posted. The closure holds its own
  // `tray` and the flag's value, because it may run after this function has returned.
  if (tray->warning_shown() || indicator)
    (void)app.run_on_main_thread([tray, indicator] { tray->copy_feedback(indicator); });
}

CapturePlatform capture_platform_from(const platform::Services& services) {
  CapturePlatform platform;
  platform.pasteboard = services.pasteboard;
  platform.windows = services.windows;
  platform.icons = services.icons;
  platform.installed = services.installed;
  platform.images = services.images;
  // Without a PDF service `render_pdf` stays empty, which the change reader treats as having no
  // page preview.
  if (services.pdf) {
    platform.render_pdf = [pdf = services.pdf](std::span<const std::uint8_t> bytes) {
      return pdf->render_first_page(bytes);
    };
  }
  return platform;
}

void wire_capture(const shell::AppHandle& app, db::ConnectionRef write, std::shared_ptr<backend::Backend> backend,
                  const std::filesystem::path& data_dir, std::shared_ptr<const engine::TervoEngine> engine,
                  CapturePlatform platform) {
  // Must come before the settings are loaded below, so that entries seeded in this run already
  // apply to the first capture. It takes the connection's lock itself, hence the separate scope
  // for the next lock.
  seed_curated_blocklist(*write, *platform.installed);
  std::shared_ptr<settings::SharedPrivacySettings> privacy;
  {
    auto conn = write->lock();
    privacy = std::make_shared<settings::SharedPrivacySettings>(settings::load_privacy(*conn));
  }

  auto suppression = std::make_shared<Locked<suppression::SuppressionBuffer>>();
  auto paused = std::make_shared<std::atomic<bool>>(false);
  auto attempts = std::make_shared<icons::IconAttempts>();
  app->manage(attempts);

  auto provider = std::make_shared<window_info::ActiveWindowProvider>(platform.windows, platform.icons);
  auto drive_grants = std::make_shared<file_preview::DriveGrants>();
  app->manage(drive_grants);
  // `engine` and `backend` are moved from here and must not be used further down. `privacy`,
  // `attempts` and `drive_grants` are the same objects that the application's state holds.
  auto service = std::make_shared<capture::CaptureService>(capture::CaptureServiceParts{
      std::string(engine::kEngineVersion),
      data_dir / "blobs.noindex",
      data_dir / "icons.noindex",
      provider,
      std::make_unique<privacy::MacOsPrivacyPredicates>(),
      privacy,
      backend::engine_processor(std::move(engine)),
      wall_clock(),
      ulid_generator(),
      std::move(backend),
      attempts,
      drive_grants,
  });

  // The hook and the listener hold the application weakly: the application
  // owns them through its state.
  std::weak_ptr<shell::App> weak = app;
  auto hook = std::make_shared<const watcher::OnCopy>([weak](const capture::CaptureOutcome& outcome) {
    // Once the application is gone the outcome is dropped.
    if (auto strong = weak.lock()) on_copy_hook(*strong, outcome);
  });

  // The closure copies its captures, `platform` included, since its icon source and application
  // list are still registered below.
  auto starter =
      std::make_shared<CaptureStarter>([suppression, paused, service, write, hook, drive_grants, platform]() mutable {
        watcher::CaptureHandler handler{
            platform.pasteboard,
            std::make_shared<clipboard::SystemClipboardReader>(platform.pasteboard, platform.images),
            suppression,
            paused,
            service,
            write,
            hook,
            drive_grants,
            platform.start_identities,
            platform.render_pdf,
        };
        platform.spawn(std::move(handler));
      });

  // Takes the same flag as the watcher's handler, so both work on one paused state.
  auto pause = pause::PauseModule::create(paused, wall_clock());
  pause->add_listener([weak](const pause::PauseState& state) {
    if (auto strong = weak.lock()) strong->emit("pause:state-changed", state.to_json());
  });

  app->manage(suppression);
  app->manage(paused);
  app->manage(pause);
  app->manage(privacy);
  app->manage(starter);
  // Registered as the interface pointer, the type the capture service also holds, not as the
  // concrete provider.
  app->manage(std::shared_ptr<window_info::WindowInfoProvider>(provider));
  app->manage(drive_grants);
  app->manage(platform.icons);
  app->manage(platform.installed);
}

}  // namespace tervo
