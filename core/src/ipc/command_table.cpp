// The 89 IPC commands of the front end, each with its execution class, its
// parameters in declaration order and its body.
//
// A command whose body is not built yet is `pending`: its arguments are
// decoded as declared and it answers `internal` "not implemented". Its body's
// author replaces the entry with `command(...)`, adding the managed states
// the body takes (they are decoded before the arguments), and swaps the
// placeholder argument kinds below for the real records and enumerations.

#include <array>
#include <string_view>

#include "core/src/actions/actions_backend.h"
#include "core/src/capture/blocklist.h"
#include "core/src/capture/icons.h"
#include "core/src/capture/pause.h"
#include "core/src/files/paths.h"
#include "core/src/ipc/action_commands.h"
#include "core/src/ipc/commands.h"
#include "core/src/ipc/file_preview_commands.h"
#include "core/src/ipc/invoke.h"
#include "core/src/ipc/paste_commands.h"
#include "core/src/ipc/smart_paste_commands.h"
#include "core/src/ipc/stack_commands.h"
#include "core/src/ipc/storage_commands.h"
#include "core/src/ipc/support_commands.h"
#include "core/src/logging/ingest.h"
#include "core/src/paste/paste_app.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/paste/shortcuts.h"
#include "core/src/services/permissions.h"
#include "core/src/services/updates.h"
#include "core/src/settings/privacy.h"
#include "core/src/windows/window_commands.h"

namespace tervo::invoke {

namespace {

// A record argument whose type is not built yet: any JSON object.
template <const char* Name>
struct PendingRecord {
  // The whole argument as it arrived. Its members are neither picked out nor checked, so a body
  // that needs one must look it up and handle its absence.
  json::Value value;
  static json_decode::Result<PendingRecord> from_json(const json::Value& v) {
    // Called for its check alone: the fields are dropped after the error test, and only the
    // verdict on the value's shape counts.
    auto fields = json_decode::Fields::of(v, Name);
    if (!fields) return std::unexpected(fields.error());
    // Copies the value, so the record does not depend on the lifetime of the JSON it was decoded
    // from.
    return PendingRecord{v};
  }
};

// An enumeration argument whose type is not built yet: one of its texts.
template <const auto& Variants>
struct PendingEnum {
  // Views an entry of Variants, which has static storage, and not the JSON argument. It therefore
  // stays valid after the arguments are gone, and the struct can be copied freely.
  std::string_view value;
  static json_decode::Result<PendingEnum> from_json(const json::Value& v) {
    // The decoder gives a position in Variants. For PermissionId, "input-monitoring" is at index
    // 1, and Variants[1] becomes the value. A failed decode is passed on, so the body does not run
    // with a text outside the list.
    auto index = json_decode::decode_variant(v, Variants);
    if (!index) return std::unexpected(index.error());
    // The text is taken from the table and not from the input, which is what keeps `value` from
    // dangling.
    return PendingEnum{Variants[*index]};
  }
};

constexpr char kRawWindowInfo[] = "RawWindowInfo";
using backend::Backend;
using db::Db;
using dto::HistoryQueryDto;
using settings::SettingsStore;
using RawWindowInfo = PendingRecord<kRawWindowInfo>;
using privacy::BlocklistEntry;

constexpr std::array<std::string_view, 2> kSurfaces{"history", "smart-paste"};
// The texts accepted as the "permission" argument of the query, request and open-settings
// commands. PendingEnum takes the array by reference as a template argument, so it must be a named
// object with static storage. The size has to follow the list: a fourth text with size 3 does not
// compile, and a size of 4 with three texts leaves an empty entry at the end.
constexpr std::array<std::string_view, 3> kPermissionIds{"accessibility", "input-monitoring", "screen-recording"};
using Surface = PendingEnum<kSurfaces>;
using PermissionId = PendingEnum<kPermissionIds>;
using pause::PauseDuration;
using pause::PauseModule;
using pause::PauseState;

using Text = std::string;
using TextList = std::vector<std::string>;
using logging::ingest::LogWire;

// Short names for the execution classes, so that a table row can give its class as a single word.
// The class is part of the row and not of the body, so changing how a command runs means editing
// its row below.
constexpr Class Inline = Class::Inline;
constexpr Class Sync = Class::Sync;
// The class of the bodies here that wait in run_blocking, such as blocklist_resolve and
// actions_process: they hold their calling thread until the pool has finished the job. A body that
// starts to use run_blocking should be given this class as well.
constexpr Class Async = Class::Async;

// app_quit: asks the shell to exit with code 0; the run events and the
// shutdown tail take over on the event loop.
void app_quit(const shell::AppHandle& app) { app->request_exit(0); }

// log_write: one front-end record into the log.
void log_write(const LogWire& msg) { logging::ingest::ingest(msg); }

// actions_catalog: the engine's providers, then the host actions; an empty
// catalogue is an empty array.
std::vector<dto::ActionCatalogEntryDto> actions_catalog(const std::shared_ptr<actions::ActionsBackend>& actions) {
  // Asks the backend directly on the calling thread, without the detour through the blocking pool
  // that the other action commands take. It has no error path: the entries are the whole answer.
  return actions->catalog();
}

// paste_stack_set_collecting: changes (and announces) only an open stack whose flag differs.
void paste_stack_set_collecting(const std::shared_ptr<paste_stack::PasteStackService>& stack, bool on) {
  // The service compares and announces; this body only forwards the flag, so sending the same
  // value twice is harmless to the stack's state.
  stack->set_collecting(on);
}

// updates_install_and_restart: answers at once; the outcome arrives as
// "updates:state-changed" or as the restart.
void updates_install_and_restart(const std::shared_ptr<updates::UpdatesService>& service) {
  // The void result leaves no room for a failure, so a front end that needs to know how the
  // installation went must listen for the event and not wait for this answer.
  service->spawn_install_and_restart();
}

// permissions_subscribe / permissions_unsubscribe: the calling window's
// subscription to "permissions:state-changed".
using permissions::PermissionsController;
// The window comes from the call itself, through `calling_window` in the table, and not from an
// argument. A page can therefore subscribe only the window it runs in.
void permissions_subscribe(const std::shared_ptr<shell::Window>& window,
                           const std::shared_ptr<PermissionsController>& controller) {
  // Only the label is handed over, not the shared pointer, so a subscription does not keep the
  // window object alive.
  controller->subscribe(window->label());
}
void permissions_unsubscribe(const std::shared_ptr<shell::Window>& window,
                             const std::shared_ptr<PermissionsController>& controller) {
  // The label is the key of the subscription, so it has to be the one permissions_subscribe
  // passed. Both bodies read it from the calling window, which keeps the two calls matched.
  controller->unsubscribe(window->label());
}

// app_get_version: {"app": the package version, "engine": the engine's}.
json::Value app_get_version(const shell::AppHandle& app) {
  // The object is built by hand, so the key texts here are the contract with the front end; there
  // is no record type that would catch a renamed key.
  json::Object out;
  // This version is read from the running application's configuration, while the engine's is a
  // constant of the engine. The two are independent and may differ.
  out.set("app", json::Value(app->config().version));
  out.set("engine", json::Value(engine::kEngineVersion));
  return json::Value(std::move(out));
}

// pause_get_state: a copy of the pause state.
PauseState pause_get_state(const std::shared_ptr<PauseModule>& pause) { return pause->state(); }
// pause_pause / pause_resume: the listeners announce the change.
void pause_pause(const std::shared_ptr<PauseModule>& pause, PauseDuration duration) { pause->pause(duration); }
void pause_resume(const std::shared_ptr<PauseModule>& pause) { pause->resume(); }

// icons_get_for_app: the URL of the app key's cached icon, or null; one
// metadata look, nothing read or created.
std::expected<std::optional<std::string>, HostError> icons_get_for_app(const shell::AppHandle& app,
                                                                       const std::string& key) {
  // An unknown data directory is an error of the command. That is kept apart from an app without a
  // cached icon, which is a successful answer holding null, so the front end can tell the two
  // cases apart.
  auto dir = paths::data_dir(*app);
  if (!dir) return std::unexpected(dir.error());
  // The lookup is confined to the icons folder below the data directory, and the key goes on
  // exactly as the front end sent it.
  return icons::cached_icon_url(*dir / paths::ICONS_DIR, key);
}

// blocklist_resolve / blocklist_pick_app: the editor's bodies, on the blocking pool.
std::expected<std::vector<blocklist::ResolvedBlocklistApp>, HostError> blocklist_resolve(
    const shell::AppHandle& app, std::vector<BlocklistEntry> entries) {
  // The job takes its own copy of the handle and the moved list, so nothing in it refers to this
  // function's parameters. The blocklist:: prefix is needed because the plain name would find this
  // wrapper.
  return commands::run_blocking(
      [app, entries = std::move(entries)] { return blocklist::blocklist_resolve(*app, entries); });
}
// Has two layers of result: the outer error means the pick failed, while an empty optional inside
// a success means there is no app to report.
std::expected<std::optional<blocklist::BlocklistAppPick>, HostError> blocklist_pick_app(const shell::AppHandle& app) {
  // run_blocking joins the job, so the calling thread is held until the pick has returned; this is
  // why the table lists the command as Async.
  return commands::run_blocking([app] { return blocklist::blocklist_pick_app(*app); });
}

// shortcuts_list: the registrations in their fixed order.
json::Value shortcuts_list(const std::shared_ptr<shortcuts::ShortcutRegistry>& registry) {
  // Items are appended in the registry's order, so an array position matches the registration's
  // position. An empty registry gives an empty array, not null.
  json::Array list;
  for (const auto& r : registry->list()) list.push_back(r.to_json());
  return json::Value(std::move(list));
}

// shortcuts_paste_app: {"installed", "running"} of the competing paste application.
json::Value shortcuts_paste_app(const shell::AppHandle& app) { return paste_app::status(*app).to_json(); }

// permissions_query / permissions_request: nothing is prompted on this
// desktop, so a request answers as a query.
std::string permissions_query(const shell::AppHandle& app, PermissionId permission) {
  // Decoding has already limited the text to the entries of kPermissionIds, so no further check is
  // made here. The table points both permissions_query and permissions_request at this body, and a
  // change to it alters both commands.
  return commands::permissions_query(*app, permission.value);
}
// Unlike the query this can fail, so the result is an expected with no value: success carries
// nothing, and an error reaches the front end. It needs no application handle, which is why its
// table row lists the permission alone.
std::expected<void, HostError> permissions_open_settings(PermissionId permission) {
  return commands::permissions_open_settings(permission.value);
}

// Each row gives the name the front end calls, the execution class, the body, and then one source
// for each body parameter in the same order. For actions_process, the "actions" state fills
// `actions`, "itemId" fills `item_id`, the optional "target" fills `target` and "surface" fills
// `surface`. Reordering a body's parameters therefore means reordering its row; two neighbours of
// the same type, such as "id" and "name" in collections_rename, would otherwise swap without a
// compile error.
std::vector<Command> build_table() {
  // The quoted argument names are the camelCase keys of the front end, not the C++ parameter
  // names, so renaming one breaks its callers while the code still compiles. `opt` goes with a
  // body parameter that is a std::optional, as "target" does in actions_preview; `arg` is for a
  // value the body cannot do without. States and handles come from the host and are not part of
  // what the front end sends.
  return {
      // Storage: history items.
      command("storage_list", Async, &commands::storage_list, state<Db>("db"), arg<HistoryQueryDto>("query")),
      command("storage_count", Async, &commands::storage_count, state<Db>("db"), arg<HistoryQueryDto>("query")),
      command("storage_get", Async, &commands::storage_get, state<Db>("db"), arg<Text>("id"),
              opt<HistoryQueryDto>("listQuery")),
      command("storage_get_file_preview", Async, &commands::storage_get_file_preview, app_handle, state<Db>("db"),
              state<engine::TervoEngine>("engine"), arg<Text>("id")),
      command("storage_load_file_preview", Async, &commands::storage_load_file_preview, app_handle, state<Db>("db"),
              state<engine::TervoEngine>("engine"), arg<Text>("id")),
      command("storage_get_known_source_apps", Async, &commands::storage_get_known_source_apps, state<Db>("db")),
      command("storage_get_source_app_suggestions", Async, &commands::storage_get_source_app_suggestions,
              state<Db>("db")),
      command("storage_get_known_facet_values", Async, &commands::storage_get_known_facet_values, state<Db>("db"),
              arg<Text>("kind")),
      command("storage_delete", Async, &commands::storage_delete, app_handle, state<Backend>("backend"),
              arg<TextList>("ids")),
      command("storage_clear", Async, &commands::storage_clear, app_handle, state<Backend>("backend"),
              opt<json::Value>("filter")),
      command("storage_set_pinned", Async, &commands::storage_set_pinned, state<Backend>("backend"), arg<Text>("id"),
              arg<bool>("pinned")),
      command("storage_set_manual_secret_flag", Async, &commands::storage_set_manual_secret_flag,
              state<Backend>("backend"), arg<Text>("id"), arg<bool>("flagged")),
      command("storage_set_text", Async, &commands::storage_set_text, state<Backend>("backend"), arg<Text>("id"),
              arg<Text>("text")),
      command("storage_export_history", Async, &commands::storage_export_history, app_handle, state<Db>("db")),

      // Collections.
      command("collections_list", Async, &commands::collections_list, state<Backend>("backend")),
      command("collections_create", Async, &commands::collections_create, app_handle, state<Backend>("backend"),
              arg<Text>("name")),
      command("collections_rename", Async, &commands::collections_rename, app_handle, state<Backend>("backend"),
              arg<Text>("id"), arg<Text>("name")),
      command("collections_remove", Async, &commands::collections_remove, app_handle, state<Backend>("backend"),
              arg<Text>("id")),
      command("collections_reorder", Async, &commands::collections_reorder, app_handle, state<Backend>("backend"),
              arg<TextList>("ids")),
      command("collections_assign", Async, &commands::collections_assign, app_handle, state<Backend>("backend"),
              arg<Text>("itemId"), opt<Text>("collectionId")),

      // Actions, clipboard and paste.
      command("actions_catalog", Inline, &actions_catalog, state<actions::ActionsBackend>("actions")),
      command("actions_process", Async, &commands::actions_process, state<actions::ActionsBackend>("actions"),
              arg<Text>("itemId"), opt<dto::RawWindowInfo>("target"), arg<dto::Surface>("surface")),
      command("actions_preview", Async, &commands::actions_preview, state<actions::ActionsBackend>("actions"),
              arg<Text>("itemId"), arg<TextList>("actionIds"), opt<dto::RawWindowInfo>("target"),
              arg<dto::Surface>("surface")),
      command("actions_apply", Async, &commands::actions_apply, state<actions::ActionsBackend>("actions"),
              arg<Text>("itemId"), arg<TextList>("actionIds"), opt<dto::RawWindowInfo>("target"),
              arg<dto::Surface>("surface")),
      command("actions_save_edit", Async, &commands::actions_save_edit, state<actions::ActionsBackend>("actions"),
              arg<Text>("itemId"), arg<Text>("text"), arg<TextList>("actionIds"), opt<dto::RawWindowInfo>("target"),
              arg<dto::Surface>("surface")),
      command("clipboard_write_text", Async, &commands::clipboard_write_text, app_handle, arg<Text>("text"),
              opt<Text>("html")),
      command("clipboard_write_item", Async, &commands::clipboard_write_item, app_handle, arg<Text>("id"),
              opt<bool>("plain")),
      command("paste_apply", Async, &commands::paste_apply, app_handle, calling_window, arg<Text>("text"),
              opt<bool>("synthKeystroke"), opt<Text>("html")),
      command("paste_apply_item", Async, &commands::paste_apply_item, app_handle, calling_window, arg<Text>("id"),
              opt<bool>("synthKeystroke"), opt<bool>("plain")),

      // Paste stack.
      command("paste_stack_get_state", Sync, &commands::paste_stack_get_state,
              state<paste_stack::PasteStackService>("stack")),
      command("paste_stack_set_open", Sync, &commands::paste_stack_set_open, app_handle, arg<bool>("open")),
      command("paste_stack_set_collecting", Inline, &paste_stack_set_collecting,
              state<paste_stack::PasteStackService>("stack"), arg<bool>("on")),
      command("paste_stack_remove", Sync, &commands::paste_stack_remove, state<paste_stack::PasteStackService>("stack"),
              arg<Text>("slotId")),
      command("paste_stack_reverse", Sync, &commands::paste_stack_reverse,
              state<paste_stack::PasteStackService>("stack")),
      command("paste_stack_move", Sync, &commands::paste_stack_move, state<paste_stack::PasteStackService>("stack"),
              arg<Text>("slotId"), arg<std::uint64_t>("index")),
      command("paste_stack_clear", Sync, &commands::paste_stack_clear, state<paste_stack::PasteStackService>("stack")),
      command("paste_stack_start_over", Sync, &commands::paste_stack_start_over,
              state<paste_stack::PasteStackService>("stack")),
      command("paste_stack_get_items", Async, &commands::paste_stack_get_items, state<Db>("db"),
              state<paste_stack::PasteStackService>("stack")),
      command("paste_stack_add", Async, &commands::paste_stack_add, app_handle, state<Db>("db"), arg<Text>("itemId")),
      command("paste_stack_toggle_collection", Async, &commands::paste_stack_toggle_collection, state<Db>("db"),
              state<paste_stack::PasteStackService>("stack"), arg<Text>("collectionId")),
      command("paste_stack_save_plan", Async, &commands::paste_stack_save_plan, state<Backend>("backend"),
              state<paste_stack::PasteStackService>("stack"), state<SettingsStore>("settings")),
      command("paste_stack_save", Async, &commands::paste_stack_save, app_handle, state<Backend>("backend"),
              state<paste_stack::PasteStackService>("stack"), arg<collections::SaveDestination>("destination"),
              arg<Text>("token")),
      command("paste_stack_paste", Async, &commands::paste_stack_paste, app_handle, arg<Text>("slotId")),
      command("paste_stack_paste_all", Async, &commands::paste_stack_paste_all, app_handle),
      command("paste_stack_paste_next", Async, &commands::paste_stack_paste_next, app_handle),

      // Smart paste, history, icons and theme.
      command("smart_paste_notify_ready", Sync, &commands::smart_paste_notify_ready,
              state<smart_paste::PopupReadiness>("readiness")),
      command("smart_paste_notify_chain", Sync, &commands::smart_paste_notify_chain,
              state<smart_paste::PopupCache>("cache"), state<smart_paste::PopupSession>("session"), arg<Text>("itemId"),
              arg<TextList>("chain")),
      command("smart_paste_notify_draft", Sync, &commands::smart_paste_notify_draft,
              state<smart_paste::PopupCache>("cache"), arg<Text>("itemId"), opt<Text>("draft"), arg<TextList>("chain")),
      command("history_notify_ready", Sync, &window_commands::history_notify_ready, app_handle),
      command("icons_get_for_app", Sync, &icons_get_for_app, app_handle, arg<Text>("appKey")),
      command("theme_get_accent", Sync, &window_commands::theme_get_accent, app_handle),

      // Settings, pause, shortcuts and permissions.
      command("settings_get", Sync, &commands::settings_get, state<SettingsStore>("settings"), arg<Text>("key")),
      command("settings_get_all", Sync, &commands::settings_get_all, state<SettingsStore>("settings")),
      command("settings_set", Async, &commands::settings_set, state<SettingsStore>("settings"), arg<Text>("key"),
              arg<json::Value>("value")),
      command("pause_get_state", Sync, &pause_get_state, state<PauseModule>("pause")),
      command("pause_pause", Sync, &pause_pause, state<PauseModule>("pause"), arg<PauseDuration>("duration")),
      command("pause_resume", Sync, &pause_resume, state<PauseModule>("pause")),
      command("shortcuts_list", Sync, &shortcuts_list, state<shortcuts::ShortcutRegistry>("shortcuts")),
      command("shortcuts_paste_app", Async, &shortcuts_paste_app, app_handle),
      command("permissions_query", Sync, &permissions_query, app_handle, arg<PermissionId>("permission")),
      command("permissions_request", Sync, &permissions_query, app_handle, arg<PermissionId>("permission")),
      command("permissions_open_settings", Sync, &permissions_open_settings, arg<PermissionId>("permission")),
      command("permissions_subscribe", Inline, &permissions_subscribe, calling_window,
              state<PermissionsController>("controller")),
      command("permissions_unsubscribe", Inline, &permissions_unsubscribe, calling_window,
              state<PermissionsController>("controller")),

      // Windows and blocklist.
      command("windows_open_history", Sync, &window_commands::windows_open_history, app_handle,
              opt<dto::RawWindowInfo>("target")),
      command("windows_open_settings", Sync, &window_commands::windows_open_settings, app_handle, opt<Text>("section")),
      command("windows_close_self", Sync, &window_commands::windows_close_self, app_handle, calling_window),
      command("windows_hide_self", Sync, &window_commands::windows_hide_self, app_handle, calling_window),
      command("windows_set_always_on_top", Sync, &window_commands::windows_set_always_on_top, calling_window,
              arg<bool>("on")),
      command("windows_toggle_self_zoom", Sync, &window_commands::windows_toggle_self_zoom, app_handle, calling_window),
      command("windows_start_drag", Sync, &window_commands::windows_start_drag, app_handle, calling_window),
      command("blocklist_resolve", Async, &blocklist_resolve, app_handle, arg<std::vector<BlocklistEntry>>("entries")),
      command("blocklist_pick_app", Async, &blocklist_pick_app, app_handle),

      // Updates, notice, application and log.
      command("updates_get_state", Sync, &commands::updates_get_state, state<updates::UpdatesService>("service")),
      command("updates_check_now", Sync, &commands::updates_check_now, state<updates::UpdatesService>("service"),
              state<notice::NoticeService>("notice")),
      command("updates_download", Sync, &commands::updates_download, state<updates::UpdatesService>("service")),
      command("updates_install_and_restart", Inline, &updates_install_and_restart,
              state<updates::UpdatesService>("service")),
      command("notice_get_active", Sync, &commands::notice_get_active, state<notice::NoticeService>("service")),
      command("notice_dismiss", Async, &commands::notice_dismiss, state<notice::NoticeService>("service"),
              arg<Text>("id")),
      command("app_get_version", Sync, &app_get_version, app_handle),
      command("app_get_platform", Sync, &commands::app_get_platform),
      command("app_get_support_email", Sync, &commands::app_get_support_email),
      command("app_get_release_host", Sync, &commands::app_get_release_host),
      command("app_get_attributions", Sync, &commands::app_get_attributions),
      command("app_contact_support", Async, &commands::app_contact_support, app_handle),
      command("app_report_bug", Async, &commands::app_report_bug, app_handle),
      command("app_open_logs_folder", Async, &commands::app_open_logs_folder, app_handle),
      command("app_open_external", Async, &commands::app_open_external, app_handle, arg<Text>("url")),
      command("app_quit", Inline, &app_quit, app_handle),
      command("log_write", Inline, &log_write, arg<LogWire>("msg")),
  };
}

}  // namespace

// The span borrows the table and does not own it. The storage is static and const, so the span and
// pointers to its entries stay valid until static objects are destroyed at exit.
std::span<const Command> command_table() {
  // Built on the first call and reused afterwards. The language guarantees that simultaneous first
  // calls build it once, with the others waiting. Building it on demand also avoids depending on
  // the initialization order of globals in other source files.
  static const std::vector<Command> table = build_table();
  return table;
}

}  // namespace tervo::invoke
