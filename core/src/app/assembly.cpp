#include "core/src/app/assembly.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "core/src/actions/actions_backend.h"
#include "core/src/actions/host_services.h"
#include "core/src/app/app_menu.h"
#include "core/src/app/dialogs.h"
#include "core/src/app/shutdown.h"
#include "core/src/app/startup.h"
#include "core/src/app/update_wiring.h"
#include "core/src/capture/clipboard.h"
#include "core/src/database/blob.h"
#include "core/src/database/damage.h"
#include "core/src/database/memory_relief.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"
#include "core/src/database/snapshot.h"
#include "core/src/database/storage_setup.h"
#include "core/src/files/app_dirs.h"
#include "core/src/files/editor_copies.h"
#include "core/src/files/paths.h"
#include "core/src/files/tmp_sweep.h"
#include "core/src/history/auto_purge.h"
#include "core/src/history/backend.h"
#include "core/src/history/reclassify.h"
#include "core/src/ipc/invoke.h"
#include "core/src/logging/format.h"
#include "core/src/paste/activation.h"
#include "core/src/paste/dismiss.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/keystroke.h"
#include "core/src/paste/panel_click.h"
#include "core/src/paste/paste_app.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/paste/shortcuts.h"
#include "core/src/paste/smart_paste.h"
#include "core/src/paste/stack_press.h"
#include "core/src/previews/identities.h"
#include "core/src/previews/protocol.h"
#include "core/src/previews/volumes.h"
#include "core/src/services/http_client.h"
#include "core/src/services/installed_tree.h"
#include "core/src/services/updates.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/settings/settings.h"
#include "core/src/settings/subscriptions.h"
#include "core/src/util/background.h"
#include "core/src/windows/paste_companions.h"
#include "core/src/windows/popup_panel.h"
#include "core/src/windows/smart_paste_summon.h"
#include "core/src/windows/stack_panel.h"
#include "core/src/windows/tray.h"
#include "core/src/windows/window_bounds.h"
#include "core/src/windows/windows.h"
#include "engine/src/create.h"

namespace tervo {
namespace {

// The installed tree's version, else the build's.
const std::string& app_version() {
  static const std::string version = installed_tree::running_version(TERVO_APP_VERSION);
  return version;
}
constexpr const char* kAssemblyLog = "tervo_lib";

using subscriptions::holds_true;

// A JSON number that fits a signed 64-bit integer.
bool holds_integer(const json::Value& value) {
  if (value.is_int()) return true;
  return value.is_uint() && value.as_uint() <= static_cast<unsigned long long>(INT64_MAX);
}

// ---- settings listeners ----

// "settings:changed" {"key", "value"} to every window, for every change.
settings::Listener settings_changed_emitter(std::weak_ptr<shell::App> weak) {
  return [weak](std::string_view key, const json::Value& value) {
    auto app = weak.lock();
    if (!app) return;
    json::Object payload;
    payload.set("key", json::Value(key));
    payload.set("value", value);
    app->emit("settings:changed", json::Value(std::move(payload)));
  };
}

// Switching purge-on-quit on deletes the database backups; switching it off
// deletes nothing.
settings::Listener purge_toggle_listener(std::filesystem::path data_dir, bool primed) {
  auto last_seen = std::make_shared<std::atomic<bool>>(primed);
  return [data_dir = std::move(data_dir), last_seen](std::string_view key, const json::Value& value) {
    if (key != "privacy.purgeSensitiveOnQuit") return;
    if (!value.is_bool()) {
      last_seen->store(false);
      return;
    }
    const bool was = last_seen->exchange(value.as_bool());
    if (value.as_bool() && !was) {
      LOG_INFO(kAssemblyLog, "snapshot.clearing-on-purge-enable");
      snapshot::delete_all(data_dir);
    }
  };
}

// The light, dark or system appearance of every web-view window.

settings::Listener appearance_listener(std::weak_ptr<shell::App> weak) {
  return [weak](std::string_view key, const json::Value& value) {
    if (key != "theme.mode") return;
    auto app = weak.lock();
    if (!app) return;
    windows::apply_appearance_to_all(*app, value.is_string() ? value.as_string() : "system");
  };
}

// The current wall clock in milliseconds, 0 before the epoch.
Clock wall_clock_ms() {
  return [clock = system_clock()] { return std::max<std::int64_t>(0, clock()); };
}

// The storage steps: data folder, database, migrations, readers, orphan
// blobs, then the search index the history queries need.
std::expected<db::Db, std::string> open_storage(shell::App& app, Assembly& assembly,
                                                const std::filesystem::path& data_dir) {
  dialogs::ShellFatalAlert alert(app);
  std::function<void(int)> exit = assembly.options.exit;
  if (!exit) exit = [](int code) { std::exit(code); };
  const FatalOutlet fatal{&alert, exit};
  auto db = setup_storage({data_dir, app_version(), search_fold::register_functions, fatal, false});
  if (!db) return std::unexpected(db.error().message);
  // The search index is derived data: without it, searches scan. Its check
  // or rebuild reads the whole history, and waits until capture is live.
  (void)search_index::start_deferred(*db, data_dir);
  return std::move(*db);
}

// The first damaged-file error met at run time reaches the user through the
// storage alert, on the main thread, unless a check of tervo.db alone finds
// it sound (the damage was then in the search index, rebuilt at next start).
void watch_for_damage(shell::App& app, Assembly& assembly, const db::Db& db, std::filesystem::path db_path) {
  std::function<void(int)> exit = assembly.options.exit;
  if (!exit) exit = [](int code) { std::exit(code); };
  const std::weak_ptr<shell::App> weak = app.handle();
  sqlite::set_damage_listener(
      [weak, reader = db.reader2, db_path = std::move(db_path), exit = std::move(exit)](const sqlite::Error& error) {
        auto strong = weak.lock();
        if (!strong) return;
        strong->run_on_main_thread([weak, reader, db_path, exit, message = error.message] {
          auto app = weak.lock();
          if (!app) return;
          std::string verdict;
          {
            auto conn = reader->lock();
            auto checked = conn->query_value<std::string>("PRAGMA main.quick_check(1)");
            verdict = checked ? *checked : checked.error().message;
          }
          if (verdict == "ok") {
            LOG_WARN(kAssemblyLog, "storage.damage-outside-database err={}", log::quote_value(message));
            return;
          }
          dialogs::ShellFatalAlert alert(*app);
          fatal_storage(FatalOutlet{&alert, exit}, db_path, "read", HostError::storage(message));
        });
      });
}

}  // namespace

LoggingStart shell_logging(Clock clock) {
  return [clock = std::move(clock)](shell::App& app) {
    return logging::init(
        [&app]() -> std::expected<std::filesystem::path, std::string> {
          auto dir = app.app_log_dir();
          if (!dir) return std::unexpected(dir.error().message);
          return *dir;
        },
        clock);
  };
}

shell::AppConfig app_config() {
  shell::AppConfig config;
  config.identifier = std::string(app_dirs::kIdentifier);
  config.product_name = "Tervo";
  config.version = app_version();
  return config;
}

// ---- the callbacks ----

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  // The arguments and the working directory are never read: the later
  // launch only brings the History window forward, for the window in front.
  LOG_INFO(kAssemblyLog, "app.second-instance");
  std::weak_ptr<shell::App> weak = app.handle();
  (void)app.run_on_main_thread([weak] {
    if (auto strong = weak.lock()) windows::show_history(*strong, std::nullopt);
  });
}

void popup_page_load_hook(shell::App& app, const shell::PageLoadEvent& event) {
  if (event.label != "popup" || event.kind != shell::PageLoadEvent::Kind::Started) return;
  auto readiness = app.try_state<smart_paste::PopupReadiness>();
  if (!readiness) return;
  readiness->set_ready(false);
  LOG_DEBUG(kAssemblyLog, "smart-paste: popup page load, readiness reset");
}

namespace {

// After the user granted Accessibility elsewhere, the tray stops asking for
// it; a warning of another kind stays until it is dismissed.
void clear_permission_warning_once_trusted(shell::App& app) {
  auto tray = app.try_state<tray::TrayController>();
  if (!tray) return;
  const auto warning = tray->warning();  // takes and releases the warning lock
  if (!warning || !warning->needs_permission) return;
  auto desktop = app.try_state<frontmost::Desktop>();
  if (!desktop || !desktop->trusted || !desktop->trusted()) return;
  tray->set_warning(app, false, std::nullopt);
}

}  // namespace

void window_event_hook(shell::App& app, shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::Focused) activation::window_focused(app, window.label());
  if (event.kind == shell::WindowEvent::Kind::MouseDown) panel_click::panel_pressed(app, window.label());
  auto controller = app.try_state<permissions::PermissionsController>();
  if (!controller) return;
  switch (event.kind) {
    case shell::WindowEvent::Kind::Destroyed:
      controller->forget(window.label());
      break;
    case shell::WindowEvent::Kind::Focused:
      controller->recheck();
      clear_permission_warning_once_trusted(app);
      break;
    default:
      break;
  }
}

// ---- the paste side ----

namespace {

// Joins the windows, the tray and the shortcuts with the paste side's own
// records: the companions of the windows, the surfaces' dismissals, the
// tray's keystroke warning, what each global shortcut does, and the
// competing paste application's probe.
void wire_paste_side(shell::App& app, Assembly& assembly) {
  windows::install_paste_companions(app);
  app.manage(std::make_shared<paste::Dismissals>(paste::Dismissals{
      &windows::dismiss_popup_terminal, &windows::dismiss_history_terminal, &windows::dismiss_popup_preserving}));
  app.manage(std::make_shared<keystroke::WarningSink>(
      keystroke::WarningSink{[](shell::App& a, std::string text, bool needs_permission) {
        if (auto tray = a.try_state<tray::TrayController>()) {
          tray->set_warning(a, true, tray::WarningDetail{std::move(text), needs_permission});
        }
      }}));
  shortcuts::Actions actions;
  actions.smart_paste = &smart_paste::on_press;
  actions.open_history = [](shell::App& a) { windows::show_history(a, std::nullopt); };
  actions.toggle_stack = &paste_stack::toggle_open;
  actions.paste_next = [](shell::App& a) { (void)paste_stack::start_paste(a.handle(), std::nullopt); };
  actions.rebuild_tray_menu = [](shell::App& a) {
    if (auto tray = a.try_state<tray::TrayController>()) tray->rebuild_menu(a);
  };
  app.manage(std::make_shared<shortcuts::Actions>(std::move(actions)));
  app.manage(std::make_shared<paste_app::Probe>(paste_app::Probe{assembly.platform.paste_app_installed, {}}));
}

}  // namespace

// ---- going live ----

namespace {

// Runs `step` once, when the window has drawn or is gone, whichever comes
// first.
void once_drawn(shell::Window& window, std::weak_ptr<shell::App> app, std::function<void(shell::App&)> step) {
  auto done = std::make_shared<bool>(false);
  window.on_window_event(
      [app = std::move(app), step = std::move(step), done](shell::Window&, const shell::WindowEvent& event) {
        if (event.kind != shell::WindowEvent::Kind::Drawn && event.kind != shell::WindowEvent::Kind::Destroyed) return;
        if (std::exchange(*done, true)) return;
        if (auto strong = app.lock()) step(*strong);
      });
}

void make_popup_later(shell::App& app) {
  if (auto made = windows::ensure_popup(app); !made) {
    LOG_WARN(kAssemblyLog, "smart-paste: popup failed: {}", made.error().message);
  }
}

}  // namespace

void seed_first_launch_shortcut(shell::App& app, const std::function<bool()>& paste_app_installed) {
  constexpr const char* kCommands = "tervo_lib::commands";
  constexpr std::string_view kChord = "Control+Alt+V";
  auto settings = app.try_state<settings::SettingsStore>();
  auto db = app.try_state<db::Db>();
  if (!settings || !db) return;
  if (holds_integer(settings->get("onboarding.completedAt"))) return;
  {
    auto conn = db->write->lock();
    auto row = settings::read_row(*conn, "shortcuts.smartPaste");
    if (!row) {
      LOG_ERROR(kCommands, "shortcuts.smart-paste-seed failed: {}", row.error().message);
      return;
    }
    if (*row) return;
  }
  if (!paste_app_installed || !paste_app_installed()) return;
  if (auto set = settings->set("shortcuts.smartPaste", json::Value(kChord)); set) {
    LOG_INFO(kCommands, "shortcuts.smart-paste-seeded chord={} reason=paste-app", log::quote_value(kChord));
  } else {
    LOG_ERROR(kCommands, "shortcuts.smart-paste-seed failed: {}", set.error().message());
  }
}

std::expected<void, shell::ShellError> go_live(shell::App& app, std::atomic<bool>& started) {
  if (started.exchange(true)) return {};
  if (auto starter = app.try_state<CaptureStarter>()) {
    if (auto start = starter->take()) (*start)();
  }
  auto tray = tray::create_tray(app);
  if (!tray) return std::unexpected(tray.error());
  shortcuts::go_live(app);
  // The menu shows the keys of the shortcuts just registered.
  (*tray)->rebuild_menu(app);
  return {};
}

// ---- setup ----

namespace {

// The data folder and the database the later stages use.
struct Storage {
  std::filesystem::path data_dir;
  // Blob files written from here on belong to this run: the orphan sweep,
  // which runs once capture is live, leaves them alone. The margin covers a
  // file system's coarse clock.
  std::chrono::system_clock::time_point sweep_written_before;
  db::Db db;
};

// The services the setup makes, in the order it makes them.
struct Services {
  std::shared_ptr<engine::TervoEngine> engine;
  std::shared_ptr<paste_stack::PasteStackService> stack;
  std::shared_ptr<backend::Backend> backend;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<actions::ActionsBackend> actions;
  std::shared_ptr<clipboard::ClipboardWriter> writer;
  std::shared_ptr<auto_purge::AutoPurgeController> purge;
  update_wiring::Services updates;
  std::shared_ptr<background::Passes> passes;
};

// Logging: best effort.
std::optional<logging::LoggingHandle> start_logging(shell::App& app, Assembly& assembly) {
  std::optional<logging::LoggingHandle> log_handle;
  if (assembly.options.start_logging) log_handle = assembly.options.start_logging(app);
  LOG_INFO(kAssemblyLog, "app.start version={}", app_version());
  return log_handle;
}

// Data folder and storage, then what the last run left behind.
std::expected<Storage, std::string> prepare_storage(shell::App& app, Assembly& assembly) {
  auto resolved = app.app_data_dir();
  if (!resolved) return std::unexpected(resolved.error().message);
  const std::filesystem::path data_dir = *resolved;
  const auto sweep_written_before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  auto db = open_storage(app, assembly, data_dir);
  if (!db) return std::unexpected(db.error());
  watch_for_damage(app, assembly, *db, data_dir / paths::DB_FILE);
  tmp_sweep::sweep(data_dir);
  editor_copies::sweep_old(data_dir, wall_clock_ms()());
  return Storage{data_dir, sweep_written_before, std::move(*db)};
}

// The engine, the paste stack, the history backend and the capture over them.
void start_history(shell::App& app, Assembly& assembly, const Storage& storage, Services& services) {
  const auto handle = app.handle();
  const std::weak_ptr<shell::App> weak = handle;
  // Shared read-only: every operation of the engine is const.
  auto engine = std::make_shared<engine::TervoEngine>(engine::create_tervo_engine());
  // The paste stack first: a deleted item leaves it through the item events.
  auto stack = std::make_shared<paste_stack::PasteStackService>();
  auto backend = backend::Backend::production(storage.db, handle, storage.data_dir, engine,
                                              [weak_stack = std::weak_ptr(stack)](std::string_view id) {
                                                if (auto service = weak_stack.lock()) service->drop_item(id);
                                              });
  CapturePlatform capture = assembly.platform.capture;
  if (!capture.pasteboard) {
    // Nothing can be captured without a pasteboard: the watcher is not started.
    capture.spawn = [](watcher::CaptureHandler) {};
  }
  // Copied files get their identities recorded on a bounded worker.
  if (!capture.start_identities) capture.start_identities = file_preview::identity_starter();
  wire_capture(handle, storage.db.write, backend, storage.data_dir, engine, capture);
  stack->add_listener([weak](const paste_stack::Event& event) {
    auto strong = weak.lock();
    if (!strong) return;
    if (const auto* state = std::get_if<paste_stack::PasteStackState>(&event)) {
      strong->emit("pasteStack:state-changed", state->to_json());
    } else {
      strong->emit("pasteStack:not-added",
                   json::Value(paste_stack::wire_text(std::get<paste_stack::NotAddedReason>(event))));
    }
  });
  app.manage(stack);
  app.manage(std::static_pointer_cast<CopyStackLink>(stack));
  services.engine = std::move(engine);
  services.stack = std::move(stack);
  services.backend = std::move(backend);
}

// The host actions, with the services they use (the paste keystroke joins
// with the paste service), the settings store, and the actions backend.
void make_actions(shell::App& app, Assembly& assembly, const Storage& storage, Services& services) {
  const std::weak_ptr<shell::App> weak = app.handle();
  const db::Db& db = storage.db;
  actions::HostProviderDeps host_deps{
      storage.data_dir,
      actions::image_path_lookup(db.reader2),
      actions::save_file_dialog(weak),
      actions::open_path_service(weak),
      actions::reveal_item_service(weak),
      &actions::transcode_png_to_jpeg,
      actions::paste_with_dismiss_handshake(weak),
      assembly.platform.accessibility_trusted ? assembly.platform.accessibility_trusted
                                              : actions::AccessibilityProbe([] { return false; }),
      &actions::LocalClock::current,
  };
  auto host_registry = actions::build_host_registry(host_deps);
  auto settings = settings::SettingsStore::create(db.write);
  auto disabled_source = [weak_settings = std::weak_ptr(settings)]() -> std::vector<std::string> {
    auto store = weak_settings.lock();
    if (!store) return {};
    const auto value = store->get("actions.disabled");
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& entry : value.as_array()) {
      if (!entry.is_string()) return {};
      out.push_back(entry.as_string());
    }
    return out;
  };
  services.actions = std::make_shared<actions::ActionsBackend>(db.write, db.reader1, db.reader2, services.backend,
                                                               services.engine, std::move(host_registry),
                                                               std::string(engine::kEngineVersion), disabled_source);
  services.settings = std::move(settings);
}

// The host's writes to the clipboard; refused without a pasteboard.
std::shared_ptr<clipboard::ClipboardWriter> make_clipboard_writer(const Assembly& assembly) {
  if (assembly.platform.capture.pasteboard) {
    return std::make_shared<clipboard::SystemClipboardWriter>(assembly.platform.capture.pasteboard,
                                                              assembly.platform.capture.images);
  }
  LOG_ERROR(kAssemblyLog, "clipboard writer init failed; host writes disabled: {}", assembly.platform.pasteboard_error);
  return std::make_shared<clipboard::UnavailableClipboardWriter>();
}

// Settings listeners, in order, with the auto-purge controller they drive.
void wire_settings(shell::App& app, const Storage& storage, Services& services,
                   const std::optional<logging::LoggingHandle>& log_handle) {
  const std::weak_ptr<shell::App> weak = app.handle();
  auto& settings = services.settings;
  settings->subscribe(settings_changed_emitter(weak));
  settings->subscribe(
      purge_toggle_listener(storage.data_dir, holds_true(settings->get("privacy.purgeSensitiveOnQuit"))));
  settings->subscribe(appearance_listener(weak));
  if (auto privacy = app.try_state<settings::SharedPrivacySettings>()) {
    settings->subscribe(settings::privacy_reload_listener(storage.db.write, privacy));
  }
  if (log_handle) subscriptions::wire_log_level(*settings, *log_handle);
  auto purge = std::make_shared<auto_purge::AutoPurgeController>(settings, services.backend, wall_clock_ms());
  // The registry keeps the controller; the listener holds it weakly, since
  // the controller holds the store that holds the listener.
  settings->subscribe([weak_purge = std::weak_ptr(purge)](std::string_view key, const json::Value& value) {
    if (auto controller = weak_purge.lock()) auto_purge::auto_purge_listener(controller)(key, value);
  });
  services.purge = std::move(purge);
}

// The autostart entry follows its setting.
void wire_launch_at_login(shell::App& app, Assembly& assembly, settings::SettingsStore& settings) {
  startup::LoginItemSetter setter = assembly.options.login_item;
  if (!setter) {
    std::optional<std::filesystem::path> home;
    if (auto resolved_home = app.home_dir()) home = *resolved_home;
    // An installed copy starts through its command link, which names the
    // current tree whichever way an update replaced it.
    std::optional<std::filesystem::path> executable;
    if (const auto& here = installed_tree::running(); here && here->command_link) {
      executable = here->command_link;
    } else {
      std::error_code error;
      auto running = std::filesystem::read_symlink("/proc/self/exe", error);
      if (!error) executable = std::move(running);
    }
    setter = startup::xdg_setter(startup::autostart_dir(home), std::move(executable));
  }
  startup::wire(settings, std::move(setter));
}

// Shared state, in order: the services and the windows' own records.
void share_services(shell::App& app, Assembly& assembly, const Storage& storage, Services& services) {
  const auto& data_dir = storage.data_dir;
  app.manage(std::make_shared<window_bounds::WindowGeometry>(
      window_bounds::WindowGeometry{window_bounds::WindowBounds::create(data_dir, window_bounds::kHistoryFile),
                                    window_bounds::WindowBounds::create(data_dir, window_bounds::kStackFile)}));
  app.manage(std::make_shared<db::Db>(storage.db));
  services.passes = std::make_shared<background::Passes>();
  app.manage(services.passes);
  app.manage(services.settings);
  app.manage(services.backend);
  app.manage(services.purge);
  app.manage(services.updates.updates);
  app.manage(services.updates.notice);
  app.manage(services.updates.checker);
  app.manage(services.engine);
  app.manage(services.actions);
  app.manage(services.writer);
  app.manage(std::make_shared<smart_paste::PopupReadiness>());
  app.manage(std::make_shared<windows::HistoryReadiness>());
  app.manage(std::make_shared<windows::HistoryZoom>());
  app.manage(std::make_shared<windows::SystemAppearance>(
      windows::SystemAppearance{assembly.platform.system_is_dark, assembly.platform.accent}));
}

// The desktop's look and sleep, the URL scheme's state, and the volumes.
void observe_desktop(shell::App& app, Assembly& assembly) {
  const std::weak_ptr<shell::App> weak = app.handle();
  {
    // The accent colour and the tray's frames follow the desktop's look.
    auto observer = std::make_shared<windows::ThemeObserver>(windows::get_accent(app));
    app.manage(observer);
    if (assembly.platform.watch_appearance) {
      assembly.platform.watch_appearance([weak, observer] {
        auto strong = weak.lock();
        if (!strong) return;
        observer->check(*strong);
        if (auto icon = strong->try_state<tray::TrayController>()) icon->render_persistent(*strong);
        // Windows on "system" take the desktop's new look.
        if (windows::theme_mode(*strong) == "system") windows::apply_appearance_to_all(*strong, "system");
      });
    }
    auto sleepers = std::make_shared<windows::SleepListeners>();
    app.manage(sleepers);
    if (assembly.platform.watch_sleep) {
      assembly.platform.watch_sleep([sleepers](bool going) { sleepers->notify(going); });
    }
  }
  {
    auto protocol_state = std::make_shared<protocol::ProtocolState>();
    protocol_state->thumbnails.grants = app.try_state<file_preview::DriveGrants>();
    protocol_state->thumbnails.probes = file_preview::system_probes(assembly.platform.thumbnails);
    app.manage(protocol_state);
  }
  if (assembly.platform.volumes) {
    if (auto grants = app.try_state<file_preview::DriveGrants>())
      file_preview::observe_volumes(*assembly.platform.volumes, grants);
  }
  if (auto grants = app.try_state<file_preview::DriveGrants>()) {
    // Waking forgets the grants like a change of volumes.
    if (auto sleepers = app.try_state<windows::SleepListeners>()) {
      sleepers->add([grants](bool going_to_sleep) {
        if (!going_to_sleep) file_preview::on_volume_event(*grants, platform::VolumeEvent::Woke);
      });
    }
  }
}

// The front application and the paste side's records, then the
// permissions; the program runs as an accessory.
void wire_paste(shell::App& app, Assembly& assembly) {
  app.manage(std::make_shared<frontmost::Desktop>(
      frontmost::Desktop{assembly.platform.focus, assembly.platform.keyboard, assembly.platform.capture.windows,
                         static_cast<std::int32_t>(::getpid()), assembly.platform.accessibility_trusted,
                         assembly.platform.capture.pasteboard}));
  app.manage(std::make_shared<frontmost::LastFrontmost>());
  app.manage(std::make_shared<activation::TapActivation>());
  app.manage(std::make_shared<smart_paste::PopupSession>());
  app.manage(std::make_shared<smart_paste::PopupCache>());
  activation::install_observers(app.handle());
  wire_paste_side(app, assembly);
  // The popup cache, the History readiness and zoom, and the other system
  // observers join with Smart Paste and the windows.
  app.manage(std::make_shared<permissions::PermissionsController>(
      app.handle(), std::make_shared<permissions::TrustStatusProbe>(assembly.platform.accessibility_trusted)));
  app.set_activation_policy(shell::ActivationPolicy::Accessory);
}

// Going live, then the first windows: the first-run wizard for a user not
// onboarded yet, else the popup (and the History window, hidden).
std::expected<void, std::string> open_first_windows(shell::App& app, Assembly& assembly,
                                                    settings::SettingsStore& settings) {
  seed_first_launch_shortcut(app, assembly.platform.paste_app_installed);
  if (auto live = go_live(app, assembly.started); !live) return std::unexpected(live.error().message);
  const bool prepare_history = assembly.options.prepare_history;
  if (!holds_integer(settings.get("onboarding.completedAt"))) {
    // A first-run window that cannot be built ends the setup: a user who has
    // not been onboarded would otherwise get a program with no window at all.
    auto firstrun = windows::ensure_firstrun(app, "wizard");
    if (!firstrun) return std::unexpected(firstrun.error().message);
    // The pages share one web process: the popup's and History's wait until
    // the first thing a new user sees has drawn. A press of the Smart Paste
    // shortcut before then makes the popup itself.
    once_drawn(**firstrun, app.handle(), [prepare_history](shell::App& a) {
      make_popup_later(a);
      if (prepare_history) windows::prepare_history(a);
    });
  } else {
    if (auto popup = windows::ensure_popup(app); !popup) return std::unexpected(popup.error().message);
    // The History window waits hidden, ready to be shown at a keystroke.
    if (prepare_history) windows::prepare_history(app);
  }
  return {};
}

// The passes over the whole history start once capture is live, so that a
// copy made at launch never waits behind them; the shutdown tail stops them.
void start_passes(Assembly& assembly, const Storage& storage, const Services& services) {
  auto& passes = *services.passes;
  search_index::launch(storage.db, services.passes);
  (void)passes.start([write = storage.db.write, data_dir = storage.data_dir,
                      before = storage.sweep_written_before](std::stop_token stop) {
    blob::sweep_orphans(*write, data_dir, {std::move(stop), before});
  });
  auto_purge::start(*services.purge, *services.settings);
  if (assembly.options.spawn_reclassify) {
    assembly.options.spawn_reclassify(services.backend);
  } else {
    reclassify::spawn(services.backend, passes);
  }
  // What the connections hold after the history was looked through goes
  // back once it has rested for a while.
  (void)db::start_memory_relief(storage.db, passes);
}

}  // namespace

std::expected<void, std::string> setup(shell::App& app, Assembly& assembly) {
  // Application menu.
  if (auto installed = app.set_menu(menu::app_menu()); !installed) return std::unexpected(installed.error().message);
  const auto log_handle = start_logging(app, assembly);
  auto storage = prepare_storage(app, assembly);
  if (!storage) return std::unexpected(storage.error());

  // Services.
  Services services;
  start_history(app, assembly, *storage, services);
  make_actions(app, assembly, *storage, services);
  services.writer = make_clipboard_writer(assembly);
  wire_settings(app, *storage, services, log_handle);
  services.updates =
      update_wiring::make(app, services.settings, update_wiring::updater_config(), update_wiring::feed_config());
  wire_launch_at_login(app, assembly, *services.settings);

  share_services(app, assembly, *storage, services);
  observe_desktop(app, assembly);
  wire_paste(app, assembly);

  if (auto opened = open_first_windows(app, assembly, *services.settings); !opened) return opened;
  start_passes(assembly, *storage, services);
  return {};
}

// ---- assembly ----

void assemble(shell::Builder& builder, const std::shared_ptr<Assembly>& assembly) {
  builder.plugin(shell::Plugin::single_instance(&on_second_instance))
      .plugin(shell::Plugin::dialog())
      .plugin(shell::Plugin::opener())
      .plugin(shell::Plugin::global_shortcut())
      .plugin(shell::Plugin::updater())
      .plugin(shell::Plugin::panel())
      .on_menu_event(&menu::on_event)
      .setup([assembly](shell::App& app) { return setup(app, *assembly); })
      .on_window_event(&window_event_hook)
      .on_page_load(&popup_page_load_hook)
      .register_asynchronous_uri_scheme_protocol("tervo", &protocol::handle)
      .invoke_handler(invoke::invoke_handler());
}

int run(shell::Builder& builder, Platform platform, RunOptions options) {
  // From now on no other copy's sweep removes the tree this one runs from.
  installed_tree::hold_running_tree();
  // The TLS library sets itself up here, before any thread of ours runs: set
  // up lazily by a background fetch, it could run while the process ends and
  // the library is torn down.
  http::global_init();
  auto assembly = std::make_shared<Assembly>();
  assembly->platform = std::move(platform);
  assembly->options = std::move(options);
  assemble(builder, assembly);

  auto built = builder.build(app_config());
  if (!built) {
    std::fprintf(stderr, "tervo: failed to build the application: %s\n", built.error().message.c_str());
    return 101;
  }
  auto app = *built;
  auto ran = app->run([assembly](shell::App& a, const shell::RunEvent& event) {
    shutdown::on_run_event(a, event, assembly->shutdown_ran);
  });
  if (!ran) {
    // Ends like an internal failure: the failure line, then status 101.
    const auto where = std::source_location::current();
    const std::string location = std::string(where.file_name()) + ":" + std::to_string(where.line());
    LOG_ERROR("process", "{}", logging::format::panic_message(location, ran.error().message));
    std::fprintf(stderr, "tervo: panicked at %s:\n%s\n", location.c_str(), ran.error().message.c_str());
    return 101;
  }
  return 0;
}

}  // namespace tervo
