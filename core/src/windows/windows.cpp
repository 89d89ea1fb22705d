/*
 * Builds, shows, hides and restyles the program's windows and panels, found by label, with shared
 * state kept as records on the shell::App. History is hidden on close and reused; its target
 * passes through HistoryReadiness, which holds it until the page reports ready and from then on
 * lets it go out as an event. Settings and first run turn the activation policy Regular, and it
 * falls back to Accessory once the last of them is destroyed. The stack is a window converted to a
 * panel. Moves and resizes of History and the stack reach WindowBounds, which is flushed when they
 * go away.
 */
#include "core/src/windows/windows.h"

#include <array>

#include "base/hex.h"
#include "base/log.h"
#include "core/src/capture/blocklist.h"
#include "core/src/services/async_runtime.h"
#include "core/src/settings/settings.h"
#include "core/src/windows/window_bounds.h"

namespace tervo::windows {

namespace {

constexpr const char* kLogWindows = "tervo_lib::windows";
constexpr const char* kLogHistory = "tervo_lib::history";
constexpr std::string_view kAccentFallback = "#0a84ff";

shell::Theme theme_for(std::string_view mode) {
  if (mode == "light") return shell::Theme::Light;
  if (mode == "dark") return shell::Theme::Dark;
  return shell::Theme::System;
}

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// Two absent targets match; an absent and a present one do not. The window title and the url are
// left out, so another document in the same application still counts as the same target.
bool same_target(const std::optional<dto::RawWindowInfo>& a, const std::optional<dto::RawWindowInfo>& b) {
  if (!a || !b) return !a && !b;
  return a->app_name == b->app_name && a->app_key == b->app_key;
}

// The window's place in logical points; none when a part cannot be read.
std::optional<window_bounds::Saved> logical_rect(shell::Window& window) {
  auto position = window.outer_position();
  auto size = window.inner_size();
  auto scale = window.scale_factor();
  if (!position || !size || !scale) return std::nullopt;
  return placement::to_logical(*position, *size, *scale);
}

// Saves every move and resize into `pick`'s bounds.
using BoundsPick = std::shared_ptr<window_bounds::WindowBounds> window_bounds::WindowGeometry::*;
void save_geometry(shell::App& app, shell::Window& window, BoundsPick pick) {
  auto geometry = app.try_state<window_bounds::WindowGeometry>();
  if (!geometry || !((*geometry).*pick)) return;
  // When a part of the place cannot be read nothing is saved, and the last good geometry stays.
  if (auto rect = logical_rect(window)) ((*geometry).*pick)->save(*rect);
}
// Writes what is pending at once instead of waiting out the saver's quiet period. Without bounds
// for this window it does nothing.
void flush_geometry(shell::App& app, BoundsPick pick) {
  auto geometry = app.try_state<window_bounds::WindowGeometry>();
  if (geometry && (*geometry).*pick) ((*geometry).*pick)->write_pending();
}
std::optional<window_bounds::Saved> saved_geometry(shell::App& app, BoundsPick pick) {
  auto geometry = app.try_state<window_bounds::WindowGeometry>();
  if (!geometry || !((*geometry).*pick)) return std::nullopt;
  return ((*geometry).*pick)->saved();
}

// Both results are dropped: a window that refuses its old place still opens, just somewhere else.
void restore(shell::Window& window, const window_bounds::Saved& saved) {
  (void)window.set_size({static_cast<double>(saved.width), static_cast<double>(saved.height)});
  (void)window.set_position({static_cast<double>(saved.x), static_cast<double>(saved.y)});
}

// The application's record of type T, made on first use.
template <class T>
std::shared_ptr<T> state_of(shell::App& app) {
  // The new record is read back from the application instead of being returned directly, so the
  // caller gets the one that later lookups find.
  if (auto found = app.try_state<T>()) return found;
  app.manage(std::make_shared<T>());
  return app.try_state<T>();
}
std::shared_ptr<HistoryReadiness> readiness(shell::App& app) { return state_of<HistoryReadiness>(app); }
std::shared_ptr<HistoryZoom> zoom_state(shell::App& app) { return state_of<HistoryZoom>(app); }

void install_history_handler(shell::App& app, shell::Window& window) {
  // Held weakly, so that a window's handler does not keep the application alive.
  std::weak_ptr<shell::App> weak = app.handle();
  window.on_window_event([weak](shell::Window& w, const shell::WindowEvent& event) {
    auto strong = weak.lock();
    if (!strong) return;
    shell::App& a = *strong;
    switch (event.kind) {
      case shell::WindowEvent::Kind::Moved:
      case shell::WindowEvent::Kind::Resized:
        save_geometry(a, w, &window_bounds::WindowGeometry::history);
        break;
      case shell::WindowEvent::Kind::CloseRequested:
        // The window manager's close has hidden the window (it hides on
        // close): the rest of putting it away.
        flush_geometry(a, &window_bounds::WindowGeometry::history);
        refocus_after_dismiss(a);
        break;
      case shell::WindowEvent::Kind::Destroyed:
        flush_geometry(a, &window_bounds::WindowGeometry::history);
        // The page is gone with its window. Left set, the ready flag would send the next target as
        // an event to a new page that does not listen yet; cleared, the target waits for that
        // page's own report. The zoom frame belonged to the destroyed window too.
        readiness(a)->reset();
        zoom_state(a)->put(std::nullopt);
        refocus_after_dismiss(a);
        break;
      case shell::WindowEvent::Kind::Focused: {
        auto ready = readiness(a);
        // Follows the user who went to another application and came back while History stayed
        // open. Only a change of the front application counts: if History was opened for an
        // explicit target A while B was in front, show_history() has noted B, so a focus event
        // that finds B again stops here and A stays. The second test saves an event when the page
        // already has that target.
        auto last = companions(a)->last_frontmost_target();
        if (!ready->frontmost_moved(last)) break;
        if (!same_target(last, ready->pending())) {
          if (auto payload = ready->deliver_inner(last)) emit_history(a, *payload);
        }
        break;
      }
      default:
        break;
    }
  });
}

}  // namespace

// Gives callers something to call in every case. The shared default is not registered with the
// application, so a Companions record managed later is found by the next call.
std::shared_ptr<Companions> companions(shell::App& app) {
  if (auto found = app.try_state<Companions>()) return found;
  static const auto none = std::make_shared<Companions>();
  return none;
}

// ---- payloads and state ----

json::Value ShowPayload::to_json() const {
  json::Object out;
  if (target) {
    json::Object t;
    t.set("appName", json::Value(target->app_name));
    t.set("appKey", text_or_null(target->app_key));
    t.set("windowTitle", text_or_null(target->window_title));
    t.set("url", text_or_null(target->url));
    out.set("target", json::Value(std::move(t)));
  } else {
    // The key is written even without a target, as null, so the page can tell "no target" from a
    // malformed payload.
    out.set("target", json::Value());
  }
  return json::Value(std::move(out));
}

// Stores the target first and reads the ready flag second, while notify_ready() sets the flag
// first and reads the target second. However the two interleave, at least one of them hands the
// page the target: if the flag still reads false here, notify_ready() has yet to read pending_ and
// will find the new value. The locks are taken one after the other, not nested.
std::optional<ShowPayload> HistoryReadiness::deliver_inner(const std::optional<dto::RawWindowInfo>& target) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_ = target;
  }
  bool is_ready = false;
  {
    std::lock_guard lock(ready_mutex_);
    is_ready = ready_;
  }
  if (!is_ready) return std::nullopt;
  return ShowPayload{target};
}

ShowPayload HistoryReadiness::notify_ready() {
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = true;
  }
  std::lock_guard lock(pending_mutex_);
  // A copy goes out and pending_ stays, so a reloaded page that reports again receives the same
  // target.
  return ShowPayload{pending_};
}

std::optional<dto::RawWindowInfo> HistoryReadiness::pending() const {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

bool HistoryReadiness::ready() const {
  std::lock_guard lock(ready_mutex_);
  return ready_;
}

// Compares and stores under one lock, so of two callers bringing the same new value only the first
// is told that it moved.
bool HistoryReadiness::frontmost_moved(const std::optional<dto::RawWindowInfo>& frontmost) {
  std::lock_guard lock(pending_mutex_);
  if (same_target(frontmost, frontmost_)) return false;
  frontmost_ = frontmost;
  return true;
}

// Stores without comparing: the opening calls this so that the focus event it causes is not taken
// for a move to another application.
void HistoryReadiness::note_frontmost(const std::optional<dto::RawWindowInfo>& frontmost) {
  std::lock_guard lock(pending_mutex_);
  frontmost_ = frontmost;
}

void HistoryReadiness::reset() {
  {
    std::lock_guard lock(ready_mutex_);
    ready_ = false;
  }
  std::lock_guard lock(pending_mutex_);
  // frontmost_ keeps its value; the next opening overwrites it through note_frontmost().
  pending_.reset();
}

std::optional<placement::Frame> HistoryZoom::take() {
  std::lock_guard lock(mutex_);
  // Reading the frame also empties the record, so a toggle that wants a frame kept must put() one
  // back.
  return std::exchange(frame_, std::nullopt);
}

void HistoryZoom::put(std::optional<placement::Frame> frame) {
  std::lock_guard lock(mutex_);
  frame_ = frame;
}

// ---- appearance ----

std::string theme_mode(shell::App& app) {
  auto store = app.try_state<settings::SettingsStore>();
  // A missing store, a value that is no string and a string other than "light" or "dark" all end
  // as "system", so callers handle three modes only.
  if (!store) return "system";
  const json::Value value = store->get("theme.mode");
  if (value.is_string() && (value.as_string() == "light" || value.as_string() == "dark")) return value.as_string();
  return "system";
}

bool system_is_dark(shell::App& app) {
  auto appearance = app.try_state<SystemAppearance>();
  // Both the record and its function may be absent; the desktop then counts as light.
  return appearance && appearance->is_dark && appearance->is_dark();
}

namespace {

bool dark_for(shell::App& app, std::string_view mode) {
  if (mode == "dark") return true;
  if (mode == "light") return false;
  return system_is_dark(app);
}

}  // namespace

bool scheme_is_dark(shell::App& app) { return dark_for(app, theme_mode(app)); }

shell::Rgba window_background(std::string_view label, bool dark) {
  // First run has its own pair of colours; the other labels share the second pair.
  if (label == kFirstrun) return dark ? shell::Rgba{22, 19, 13, 255} : shell::Rgba{239, 234, 225, 255};
  return dark ? shell::Rgba{28, 28, 30, 255} : shell::Rgba{245, 245, 247, 255};
}

void set_window_appearance(shell::Window& window, std::string_view mode) { (void)window.set_theme(theme_for(mode)); }

void apply_appearance_to_all(shell::App& app, std::string mode) {
  // The closure owns its mode and holds the application weakly, since it may run after the caller
  // has returned. It uses the mode it was given, not the stored setting, so the two need not agree
  // yet.
  std::weak_ptr<shell::App> weak = app.handle();
  (void)app.run_on_main_thread([weak, mode = std::move(mode)] {
    auto strong = weak.lock();
    if (!strong) return;
    // The colour behind each page follows too: a hidden window shown later
    // must not flash the scheme it was built in.
    const bool dark = dark_for(*strong, mode);
    for (const auto& window : strong->windows()) {
      set_window_appearance(*window, mode);
      (void)window->set_background_colour(window_background(window->label(), dark));
    }
  });
}

std::string get_accent(shell::App& app) {
  auto appearance = app.try_state<SystemAppearance>();
  if (appearance && appearance->accent) {
    if (auto colour = appearance->accent()) return *colour;
  }
  // Reached when there is no appearance record, when it has no accent function, or when that
  // function finds no colour.
  return std::string(kAccentFallback);
}

void ThemeObserver::check(shell::App& app) {
  const std::string colour = get_accent(app);
  {
    // Comparing and storing under one lock lets a single caller announce each change. The event
    // goes out after the lock is released, so a listener that leads back here does not block on
    // it.
    std::lock_guard lock(mutex_);
    if (colour == last_) return;
    last_ = colour;
  }
  LOG_DEBUG("tervo_lib::theme", "theme: accent changed -> {}", colour);
  app.emit("theme:accent-changed", json::Value(colour));
}

void SleepListeners::add(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void SleepListeners::notify(bool going_to_sleep) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // The listeners run on a copy, outside the lock, so one of them may call add() without a
    // deadlock. A listener added during a round is first called in the next one.
    listeners = listeners_;
  }
  for (const auto& listener : listeners) listener(going_to_sleep);
}

// ---- History ----

bool is_app_page(std::string_view url) {
  // The shell's page scheme on host "localhost", any port and path.
  constexpr std::string_view kPrefix = "tervo-app://localhost";
  if (!url.starts_with(kPrefix)) return false;
  const std::string_view rest = url.substr(kPrefix.size());
  // The prefix alone is not enough: a host such as "localhostile" starts with it too. The next
  // character has to end the host name, so ":80/index.html" after the prefix is accepted and
  // "ile/" is not.
  return rest.empty() || rest[0] == '/' || rest[0] == ':' || rest[0] == '?' || rest[0] == '#';
}

void emit_history(shell::App& app, const ShowPayload& payload) {
  // Skipping the event loses nothing: deliver_inner() has already stored the target, and a page
  // loaded later gets it from notify_ready().
  if (!app.window(kHistory)) return;
  app.emit("history:show", payload.to_json());
}

namespace {

// The History window as the first opening builds it, still hidden.
std::expected<std::shared_ptr<shell::Window>, shell::ShellError> build_history(shell::App& app) {
  std::optional<window_bounds::Saved> saved = saved_geometry(app, &window_bounds::WindowGeometry::history);
  // A place that is on none of the present monitors, say after a screen was unplugged, is
  // forgotten here, and the window opens at its default size.
  if (saved && !placement::on_screen(app.monitors(), *saved)) saved.reset();
  shell::WindowConfig config;
  config.label = std::string(kHistory);
  config.url = "index.html?surface=history";
  config.title = "Tervo History";
  config.inner_size = {placement::kHistoryWidth, placement::kHistoryHeight};
  config.min_inner_size = shell::LogicalSize{720, 480};
  config.visible = false;
  // The close handler counts on this: the window and its loaded page survive a close, and the next
  // opening only has to show them.
  config.hides_on_close = true;
  config.background_colour = window_background(kHistory, scheme_is_dark(app));
  auto built = app.create_window(config);
  if (!built) return std::unexpected(built.error());
  auto window = *built;
  set_window_appearance(*window, theme_mode(app));
  // Restoring comes before the handler is installed, so events raised during it are not saved as
  // moves by the user.
  if (saved) restore(*window, *saved);
  install_history_handler(app, *window);
  return window;
}

}  // namespace

// Reuses the hidden window or builds one, then shows and focuses it. A window that was built but
// could not be shown or focused stays registered, and the next call finds it.
std::expected<std::shared_ptr<shell::Window>, shell::ShellError> ensure_history(shell::App& app) {
  std::shared_ptr<shell::Window> window = app.window(kHistory);
  if (!window) {
    auto built = build_history(app);
    if (!built) return std::unexpected(built.error());
    window = *built;
  }
  if (auto shown = window->show(); !shown) return std::unexpected(shown.error());
  if (auto focused = window->set_focus(); !focused) return std::unexpected(focused.error());
  return window;
}

// Builds the window ahead of time and leaves it hidden, so its page can load and report ready
// before the first opening. A failure is only logged, because ensure_history() builds again when
// it finds no window.
void prepare_history(shell::App& app) {
  if (app.window(kHistory)) return;
  if (auto built = build_history(app); !built) {
    LOG_WARN(kLogHistory, "history: prepare failed: {}", built.error().message);
  }
}

void show_history(shell::App& app, const TargetRequest& request) {
  auto side = companions(app);
  std::optional<dto::RawWindowInfo> target;
  if (request) {
    // The capture has to happen before ensure_history(), which moves the focus to our own window.
    // The front application is remembered only if its pid is known, as that is what
    // refocus_after_dismiss() needs to bring it back.
    target = *request;
  } else if (auto captured = side->capture_target()) {
    target = captured->info;
    if (captured->pid) side->remember_frontmost(*captured->pid, captured->info, captured->window);
  }
  side->window_shown();
  if (auto ensured = ensure_history(app); !ensured) {
    LOG_WARN(kLogHistory, "history: ensure_history failed: {}", ensured.error().message);
    return;
  }
  auto ready = readiness(app);
  // Noted before the target is delivered, so the focus handler compares against the application
  // this opening started from. With a page that is not ready yet, deliver_inner() returns nothing
  // and the page collects the target itself.
  ready->note_frontmost(side->last_frontmost_target());
  if (auto payload = ready->deliver_inner(target)) emit_history(app, *payload);
}

void refocus_after_dismiss(shell::App& app) {
  // While Settings or first run is open the user is still working in this program, so the earlier
  // application is not brought in front of it.
  if (app.window(kSettings) || app.window(kFirstrun)) return;
  auto side = companions(app);
  if (auto pid = side->last_frontmost_pid()) side->activate_pid(*pid);
}

std::expected<void, shell::ShellError> hide_history(shell::App& app, shell::Window& window) {
  // The flush and the refocus follow only a successful hide; on failure the window is still up and
  // keeps the focus.
  if (auto hidden = window.hide(); !hidden) return hidden;
  flush_geometry(app, &window_bounds::WindowGeometry::history);
  refocus_after_dismiss(app);
  return {};
}

// Unlike hide_history(), this returns to the earlier application even while Settings or first run
// is open, ignores a failed hide and leaves a pending geometry to the saver.
void dismiss_history_terminal(shell::App& app) {
  if (auto window = app.window(kHistory)) (void)window->hide();
  auto side = companions(app);
  if (auto pid = side->last_frontmost_pid()) side->activate_pid(*pid);
}

// ---- Settings and first run ----

std::string query_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Works byte by byte and unsigned, so each byte of a multi-byte UTF-8 character is escaped on
    // its own. "a b&c" becomes "a%20b%26c": the "&" can no longer start a new parameter.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      hex::append_byte(out, c);
    }
  }
  return out;
}

namespace {

void install_regular_close(shell::App& app, shell::Window& window) {
  std::weak_ptr<shell::App> weak = app.handle();
  // Copied, because the handler needs the label to leave the closing window itself out of the
  // count of regular windows.
  const std::string label = window.label();
  window.on_window_event([weak, label](shell::Window&, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::Destroyed) return;
    auto strong = weak.lock();
    if (strong && !regular_peer_open(*strong, label)) {
      strong->set_activation_policy(shell::ActivationPolicy::Accessory);
    }
  });
}

std::expected<std::shared_ptr<shell::Window>, shell::ShellError> bring_forward(std::shared_ptr<shell::Window> w) {
  if (auto shown = w->show(); !shown) return std::unexpected(shown.error());
  if (auto focused = w->set_focus(); !focused) return std::unexpected(focused.error());
  return w;
}

// Creates a regular window (Settings, first run): the appearance, the close
// that may end regular running, the Regular policy and the focus.
std::expected<std::shared_ptr<shell::Window>, shell::ShellError> open_regular(shell::App& app,
                                                                              const shell::WindowConfig& config) {
  auto built = app.create_window(config);
  if (!built) return std::unexpected(built.error());
  set_window_appearance(**built, theme_mode(app));
  // The handler goes in before the policy turns Regular, so the way back to Accessory is already
  // in place.
  install_regular_close(app, **built);
  app.set_activation_policy(shell::ActivationPolicy::Regular);
  if (auto focused = (*built)->set_focus(); !focused) return std::unexpected(focused.error());
  return *built;
}

}  // namespace

std::expected<std::shared_ptr<shell::Window>, shell::ShellError> ensure_settings(
    shell::App& app, const std::optional<std::string>& section) {
  // Password managers installed since the last look join the blocklist
  // (each curated entry at most once), off the main thread.
  (void)async_runtime().spawn_blocking([weak = app.weak_from_this()] {
    if (auto strong = weak.lock()) blocklist::seed_from_settings(*strong);
  });
  companions(app)->window_shown();
  if (auto existing = app.window(kSettings)) {
    auto shown = bring_forward(existing);
    if (!shown) return shown;
    // The page of an existing window is already loaded, so the section reaches it as an event; a
    // new window gets it in its address instead, as its page cannot listen yet.
    if (section) app.emit("settings:navigate", json::Value(*section));
    app.set_activation_policy(shell::ActivationPolicy::Regular);
    return existing;
  }
  shell::WindowConfig config;
  config.label = std::string(kSettings);
  // Any section is taken (the page opens its first one for a name it does
  // not know); it enters the page address percent-encoded, so it cannot add
  // to the query.
  config.url =
      section ? "index.html?surface=settings&section=" + query_component(*section) : "index.html?surface=settings";
  config.title = "Tervo Settings";
  config.inner_size = {720, 640};
  config.min_inner_size = shell::LogicalSize{640, 560};
  config.maximizable = false;
  config.background_colour = window_background(kSettings, scheme_is_dark(app));
  return open_regular(app, config);
}

std::expected<std::shared_ptr<shell::Window>, shell::ShellError> ensure_firstrun(shell::App& app,
                                                                                 std::string_view mode) {
  companions(app)->window_shown();
  // An open first-run window is only brought forward; the mode counts just for a new one.
  if (auto existing = app.window(kFirstrun)) {
    auto shown = bring_forward(existing);
    if (!shown) return shown;
    app.set_activation_policy(shell::ActivationPolicy::Regular);
    return existing;
  }
  shell::WindowConfig config;
  config.label = std::string(kFirstrun);
  config.url = "index.html?surface=firstrun&mode=" + std::string(mode);
  config.title = "Welcome to Tervo";
  config.inner_size = {560, 660};
  config.min_inner_size = shell::LogicalSize{480, 560};
  config.maximizable = false;
  // The first thing a new user sees: no empty frame while its page starts.
  config.shows_when_drawn = true;
  config.background_colour = window_background(kFirstrun, scheme_is_dark(app));
  return open_regular(app, config);
}

// The closing window may still be listed while its Destroyed event is handled, so its own label is
// skipped. When Settings closes with no first-run window open the answer is false, and the program
// goes back to Accessory.
bool regular_peer_open(shell::App& app, std::string_view closing_label) {
  if (closing_label != kSettings && app.window(kSettings)) return true;
  if (closing_label != kFirstrun && app.window(kFirstrun)) return true;
  return false;
}

// ---- panels ----

void dismiss_popup_preserving(shell::App& app) {
  auto side = companions(app);
  // The event depends on the visible flag, but the panel below is hidden in either case, so a flag
  // and a panel that disagree still end with the popup away.
  if (side->take_popup_visible()) {
    side->keep_popup_restore(true);
    side->emit_popup_dismissed();
  }
  if (auto panel = app.panels().get(std::string(kPopup))) panel->hide();
}

void dismiss_popup_terminal(shell::App& app) {
  auto side = companions(app);
  // Taken before the chain is forgotten and announced after it, so whoever hears the event finds
  // the chain already gone. Unlike dismiss_popup_preserving(), this asks for no restore.
  const bool was_visible = side->take_popup_visible();
  side->forget_popup_chain();
  if (was_visible) side->emit_popup_dismissed();
  if (auto panel = app.panels().get(std::string(kPopup))) {
    panel->hide();
  } else {
    LOG_WARN(kLogWindows, "dismiss_popup_terminal: popup panel unavailable: {:?}", "no panel under label popup");
  }
  if (!side->stack_was_key_at_popup()) resign_stack_key(app);
}

std::optional<shell::Monitor> monitor_under_cursor(shell::App& app) {
  const auto monitors = app.monitors();
  return placement::monitor_under(app.cursor_position(), app.primary_monitor(), monitors);
}

std::expected<void, shell::ShellError> open_stack(shell::App& app) {
  auto side = companions(app);
  std::optional<int> hand_back;
  if (!app.panels().get(std::string(kStack))) {
    // Read before the window is created, because creating it may bring this program forward. It
    // stays empty when this program is already active or the panel already exists, and then there
    // is no application to hand the front back to.
    if (!side->program_active()) hand_back = side->frontmost_pid();
    shell::WindowConfig config;
    config.label = std::string(kStack);
    config.url = "index.html?surface=stack";
    config.title = "Paste Stack";
    config.inner_size = {placement::kStackSize, placement::kStackSize};
    config.min_inner_size = shell::LogicalSize{280, 240};
    config.minimizable = false;
    config.maximizable = false;
    config.visible = false;
    config.focused = false;
    config.decorations = false;
    config.transparent = true;
    config.always_on_top = true;
    config.skip_taskbar = true;
    config.background_throttling = false;
    config.background_colour = window_background(kStack, scheme_is_dark(app));
    auto built = app.create_window(config);
    if (!built) return std::unexpected(built.error());
    auto window = *built;
    set_window_appearance(*window, theme_mode(app));
    auto panel = app.panels().convert(*window, shell::PanelClass::Stack);
    std::expected<void, shell::ShellError> set =
        panel ? (*panel)->set_style_mask(136) : std::expected<void, shell::ShellError>(std::unexpected(panel.error()));
    if (!set) {
      // After a successful conversion the window is reached through the panel registry, so
      // close_stack() takes it down; a failed one leaves a plain window, closed directly. Either
      // way the next opening can start afresh.
      if (panel) {
        close_stack(app);
      } else {
        (void)window->close();
      }
      return set;
    }
    (*panel)->set_hides_on_deactivate(false);
    (*panel)->set_collection_behaviour(257);
    (*panel)->round_chrome();
    auto saved = saved_geometry(app, &window_bounds::WindowGeometry::stack);
    // A saved place counts only if it is on a present monitor. Otherwise the default place is
    // worked out on the monitor under the cursor, then on the primary one; with neither, the
    // window stays where it was created.
    if (saved && placement::on_screen(app.monitors(), *saved)) {
      restore(*window, *saved);
    } else {
      auto monitor = monitor_under_cursor(app);
      if (!monitor) monitor = app.primary_monitor();
      if (monitor) (void)window->set_position(placement::stack_default_position(*monitor));
    }
    std::weak_ptr<shell::App> weak = app.handle();
    window->on_window_event([weak](shell::Window& w, const shell::WindowEvent& event) {
      auto strong = weak.lock();
      if (!strong) return;
      if (event.kind == shell::WindowEvent::Kind::Moved || event.kind == shell::WindowEvent::Kind::Resized) {
        // Only the shown panel of an open stack keeps its place: a report
        // from before it is shown, or from while it closes (the stack's open
        // flag goes first), is no place the user gave it.
        const auto visible = w.is_visible();
        if (!visible || !*visible || !companions(*strong)->stack_open()) return;
        save_geometry(*strong, w, &window_bounds::WindowGeometry::stack);
      } else if (event.kind == shell::WindowEvent::Kind::Destroyed) {
        flush_geometry(*strong, &window_bounds::WindowGeometry::stack);
      }
    });
  }
  std::weak_ptr<shell::App> weak = app.handle();
  (void)app.run_on_main_thread([weak, hand_back] {
    auto strong = weak.lock();
    if (!strong) return;
    auto side = companions(*strong);
    // Asked again on the main thread, since the stack may have been closed since the call; the
    // panel then stays hidden. The front is handed back in both cases, after the panel is shown.
    if (side->stack_open()) {
      if (auto panel = strong->panels().get(std::string(kStack))) {
        panel->show();
        panel->round_chrome();
      }
    }
    side->hand_front_back(hand_back);
  });
  return {};
}

void close_stack(shell::App& app) {
  // No panel means there is nothing to close and is not reported; a registered panel without a
  // window is logged.
  if (!app.panels().get(std::string(kStack))) return;
  auto window = app.panels().to_window(std::string(kStack));
  if (!window) {
    LOG_WARN(kLogWindows, "paste_stack.close: the panel was not registered");
    return;
  }
  if (auto closed = window->close(); !closed) {
    LOG_WARN(kLogWindows, "paste_stack.close failed: {}", closed.error().message);
  }
}

// ---- putting away and zoom ----

std::expected<void, HostError> close_or_dismiss(shell::App& app, shell::Window& window) {
  const std::string& label = window.label();
  if (label == kPopup) {
    dismiss_popup_terminal(app);
    return {};
  }
  if (label == kStack) {
    // The stack's closing starts from its open flag, not from the window, so moves reported while
    // it goes away are already turned down by the handler in open_stack().
    companions(app)->set_stack_open(false);
    return {};
  }
  if (label == kHistory) {
    // Closed as Escape closes it: a rebuilt window would load its page and
    // draw its rows again before the next opening shows them.
    if (auto hidden = hide_history(app, window); !hidden)
      return std::unexpected(HostError::internal(hidden.error().message));
    return {};
  }
  // The remaining windows are really closed; for Settings and first run the handler from
  // install_regular_close() then settles the activation policy.
  if (auto closed = window.close(); !closed) return std::unexpected(HostError::internal(closed.error().message));
  return {};
}

std::expected<void, HostError> toggle_history_zoom(shell::App& app, shell::Window& window) {
  // A title-bar double-click on this desktop zooms (maximises); the
  // minimising choice of other desktops is not read.
  std::optional<shell::Monitor> monitor = monitor_under_cursor(app);
  // The monitor under the cursor comes first, then the window's own, then the primary one. With
  // none of them there is no frame to zoom to, and the call succeeds without a change.
  if (!monitor) {
    if (auto current = window.current_monitor(); current && *current) monitor = **current;
  }
  if (!monitor) monitor = app.primary_monitor();
  if (!monitor) return {};
  const placement::Frame standard = placement::standard_frame(*monitor);
  auto scale = window.scale_factor();
  if (!scale) return std::unexpected(HostError::internal(scale.error().message));
  auto position = window.outer_position();
  if (!position) return std::unexpected(HostError::internal(position.error().message));
  auto size = window.inner_size();
  if (!size) return std::unexpected(HostError::internal(size.error().message));
  // Position and size are divided by the scale to match the logical frames of placement: at scale
  // 2, a size of 1440 by 960 becomes 720 by 480. A scale of zero or less counts as 1, which avoids
  // a division by zero.
  const double s = *scale > 0 ? *scale : 1.0;
  const placement::Frame current{position->x / s, position->y / s, size->width / s, size->height / s};
  auto zoom = zoom_state(app);
  // Taken only after the window has been read, so an error above leaves the stored frame alone. A
  // frame whose monitor has gone is dropped, as zooming back to it would put the window out of
  // sight.
  std::optional<placement::Frame> saved = zoom->take();
  if (saved && !placement::on_screen(app.monitors(), placement::round_frame(*saved))) saved.reset();
  const placement::ZoomTarget target = placement::zoom_target(current, standard, saved);
  // zoom_target() returns the frame to apply and the one to remember; an empty one clears the
  // record. It is stored before the window changes, so it stays stored even if the resize or the
  // move fails.
  zoom->put(target.saved);
  if (auto sized = window.set_size({target.apply.width, target.apply.height}); !sized) {
    return std::unexpected(HostError::internal(sized.error().message));
  }
  if (auto moved = window.set_position({target.apply.x, target.apply.y}); !moved) {
    return std::unexpected(HostError::internal(moved.error().message));
  }
  return {};
}

}  // namespace tervo::windows
