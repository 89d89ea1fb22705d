#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/page_uri.h"

namespace tervo::shell::gtk {

namespace {
constexpr std::size_t kMaxHeldKeys = 256;
// Resolves once the page's root element holds its view (run in a world of
// its own, so the page's globals are not touched).
constexpr const char* kViewDrawnScript = R"js(
return new Promise((resolve) => {
  const drawn = () => {
    const root = document.getElementById("root");
    return root !== null && root.firstElementChild !== null;
  };
  if (drawn()) return resolve(true);
  const observer = new MutationObserver(() => {
    if (!drawn()) return;
    observer.disconnect();
    resolve(true);
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
});
)js";
// Resolves once the page has painted a frame on the screen: the second
// animation frame after the window became visible comes after the first.
constexpr const char* kPaintedScript = R"js(
return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));
)js";
}  // namespace

ShellWindow::ShellWindow(GtkAppImpl& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

ShellWindow::~ShellWindow() {
  drop_held_keys();
  if (show_fallback_ != 0) g_source_remove(show_fallback_);
  if (view_watch_ != nullptr) {
    g_cancellable_cancel(view_watch_);
    g_object_unref(view_watch_);
  }
  if (paint_watch_ != nullptr) {
    g_cancellable_cancel(paint_watch_);
    g_object_unref(paint_watch_);
  }
  if (deferred_load_ != 0) g_source_remove(deferred_load_);
  if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(screen_, this);
  g_clear_object(&css_);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    forget_focus_events(*this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  }
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

std::expected<void, ShellError> ShellWindow::create(const std::string& url) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_application_add_window(app_.application(), window_);
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(config_.inner_size.width),
                              static_cast<gint>(config_.inner_size.height));
  if (config_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(config_.min_inner_size->width);
    hints.min_height = static_cast<gint>(config_.min_inner_size->height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config_.position) {
    gtk_window_move(window_, static_cast<gint>(config_.position->x), static_cast<gint>(config_.position->y));
  } else {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config_.skip_taskbar);
  gtk_window_set_focus_on_map(window_, config_.focused);
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }
  // The window manager learns which of its functions apply once the window
  // has its X window.
  if (!config_.maximizable) {
    g_signal_connect(window_, "realize", G_CALLBACK(&ShellWindow::on_realize), this);
    // A window manager that offers maximising anyway is answered at once.
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&ShellWindow::on_window_state), this);
  }

  content_ = webkit_user_content_manager_new();
  const std::string script = bridge_script();
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kIpcHandler);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&ShellWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr);

  // Every window shows the program's own page: a window opened while another
  // lives shares its web process instead of starting one.
  if (WebKitWebView* related = app_.any_live_view(*this)) {
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content_, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "user-content-manager", content_, nullptr));
  }
  g_object_set_data_full(G_OBJECT(view_), "tervo-label", g_strdup(config_.label.c_str()), g_free);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  background_ = config_.background_colour;
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    screen_ = screen;
    g_signal_connect(screen, "composited-changed", G_CALLBACK(&ShellWindow::on_composited_changed), this);
  }
  apply_background();

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&ShellWindow::on_create), this);
  g_signal_connect(view_, "show-option-menu", G_CALLBACK(&show_option_menu), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellWindow::on_load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&ShellWindow::on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&ShellWindow::on_button_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&ShellWindow::on_motion), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&ShellWindow::on_key), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(&ShellWindow::on_key), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&ShellWindow::on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&ShellWindow::on_delete), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(&ShellWindow::on_active), this);
  watch_focus_events(*this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&ShellWindow::on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(&ShellWindow::on_map_event), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(&ShellWindow::on_map_event), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&ShellWindow::on_scale), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  keys_waiting_ = config_.keys_wait_for_page;
  if (config_.visible) {
    webkit_web_view_load_uri(view_, url.c_str());
  } else {
    // A hidden window's page starts loading on the loop's next idle turn (or
    // when the window is shown first): starting the web process costs a few
    // hundred milliseconds that the caller's next steps need not wait for.
    deferred_url_ = url;
    deferred_load_ = g_idle_add(&ShellWindow::on_deferred_load, this);
  }
  if (config_.shows_when_drawn && background_ && background_->alpha == 255) {
    // The X server fills the window with the page's colour from its map,
    // before the toolkit's first frame.
    g_signal_connect(window_, "realize", G_CALLBACK(&ShellWindow::on_realize_background), this);
  }
  if (config_.visible && config_.shows_when_drawn) {
    show_pending_ = true;
    focus_on_show_ = config_.focused;
    const auto bound = app_.options().show_when_drawn_bound.count();
    show_fallback_ =
        g_timeout_add(static_cast<guint>(std::max<std::int64_t>(0, bound)), &ShellWindow::on_show_fallback, this);
  } else if (config_.visible) {
    if (config_.focused) {
      gtk_window_present(window_);
    } else {
      gtk_widget_show(GTK_WIDGET(window_));
    }
  }
  return {};
}

void ShellWindow::watch_for_view() {
  if (!show_pending_ || view_ == nullptr) return;
  if (view_watch_ != nullptr) {
    g_cancellable_cancel(view_watch_);
    g_object_unref(view_watch_);
  }
  view_watch_ = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(view_, kViewDrawnScript, -1, nullptr, "tervo-shell", nullptr,
                                                 view_watch_, &ShellWindow::on_view_drawn, this);
}

namespace {

// How a look at the page ended. A cancelled look belongs to a window that is
// gone or looks again; a failed one met a page that went elsewhere.
enum class Look { Cancelled, Failed, Answered };

Look finish_look(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool answered = value != nullptr;
  if (value != nullptr) g_object_unref(value);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) return Look::Cancelled;
  return answered ? Look::Answered : Look::Failed;
}

}  // namespace

void ShellWindow::on_view_drawn(GObject* source, GAsyncResult* result, gpointer data) {
  // A failed look leaves the wait to its bound.
  if (finish_look(source, result) == Look::Answered) static_cast<ShellWindow*>(data)->show_now();
}

gboolean ShellWindow::on_show_fallback(gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->show_fallback_ = 0;
  self->show_now();
  return G_SOURCE_REMOVE;
}

void ShellWindow::watch_for_paint() {
  if (view_ == nullptr || paint_watch_ != nullptr) return;
  paint_watch_ = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(view_, kPaintedScript, -1, nullptr, "tervo-shell", nullptr,
                                                 paint_watch_, &ShellWindow::on_painted, this);
}

void ShellWindow::on_painted(GObject* source, GAsyncResult* result, gpointer data) {
  // A page that went elsewhere meanwhile counts as drawn all the same: the
  // window is on the screen, and what waits for it need not wait longer.
  if (finish_look(source, result) != Look::Cancelled)
    static_cast<ShellWindow*>(data)->deliver(WindowEvent::Kind::Drawn);
}

void ShellWindow::show_now() {
  if (!show_pending_ || window_ == nullptr) return;
  show_pending_ = false;
  paint_pending_ = true;
  if (show_fallback_ != 0) g_source_remove(std::exchange(show_fallback_, 0));
  if (focus_on_show_) {
    present_now(window_);
  } else {
    gtk_widget_show(GTK_WIDGET(window_));
  }
}

// A transparent window is see-through only where a compositing manager
// blends it; on a screen without one it shows its background colour, opaque.
void ShellWindow::apply_background() {
  if (view_ == nullptr) return;
  if (config_.transparent) {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_)));
    if (composited || !background_) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
      if (css_ != nullptr) {
        gtk_style_context_remove_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css_));
        g_clear_object(&css_);
      }
      return;
    }
  }
  if (background_) paint_background(*background_);
}

void ShellWindow::paint_background(const Rgba& colour) {
  const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);
  // The window itself, for the moment before the web view maps; a later
  // colour replaces the rule.
  if (css_ == nullptr) {
    css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gchar* css = gdk_rgba_to_string(&rgba);
  const std::string rule = std::string("window { background-color: ") + css + "; }";
  g_free(css);
  gtk_css_provider_load_from_data(css_, rule.c_str(), -1, nullptr);
}

std::expected<void, ShellError> ShellWindow::set_background_colour(Rgba colour) {
  if (window_ == nullptr) return std::unexpected(ShellError{"window " + config_.label + " is closed"});
  background_ = colour;
  apply_background();
  return {};
}

std::expected<void, ShellError> ShellWindow::check() const {
  if (window_ == nullptr) return std::unexpected(ShellError{"window " + config_.label + " is closed"});
  return {};
}

#define TERVO_GTK_CHECK() \
  if (auto ok = check(); !ok) return std::unexpected(ok.error())

void ShellWindow::start_deferred_load() {
  if (deferred_load_ == 0) return;
  g_source_remove(std::exchange(deferred_load_, 0));
  if (view_ != nullptr) webkit_web_view_load_uri(view_, deferred_url_.c_str());
}

gboolean ShellWindow::on_deferred_load(gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->deferred_load_ = 0;
  if (self->view_ != nullptr) webkit_web_view_load_uri(self->view_, self->deferred_url_.c_str());
  return G_SOURCE_REMOVE;
}

std::expected<void, ShellError> ShellWindow::show() {
  TERVO_GTK_CHECK();
  start_deferred_load();
  // A window waiting for its page shows when the page has drawn.
  if (show_pending_) return {};
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

std::expected<void, ShellError> ShellWindow::hide() {
  TERVO_GTK_CHECK();
  show_pending_ = false;
  if (show_fallback_ != 0) g_source_remove(std::exchange(show_fallback_, 0));
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

std::expected<void, ShellError> ShellWindow::close() {
  TERVO_GTK_CHECK();
  auto self = app_.shell_window(config_.label);
  const bool posted = app_.queue()->post([self] {
    if (self && self->alive()) gtk_widget_destroy(GTK_WIDGET(self->gtk_window()));
  });
  if (!posted) return std::unexpected(ShellError{"the event loop has ended"});
  return {};
}

std::expected<void, ShellError> ShellWindow::set_focus() {
  TERVO_GTK_CHECK();
  if (show_pending_) {
    focus_on_show_ = true;
    return {};
  }
  present_now(window_);
  return {};
}

std::expected<bool, ShellError> ShellWindow::is_visible() const {
  TERVO_GTK_CHECK();
  return show_pending_ || gtk_widget_get_visible(GTK_WIDGET(window_));
}

std::expected<bool, ShellError> ShellWindow::is_focused() const {
  TERVO_GTK_CHECK();
  return static_cast<bool>(gtk_window_is_active(window_));
}

std::expected<void, ShellError> ShellWindow::set_always_on_top(bool on) {
  TERVO_GTK_CHECK();
  gtk_window_set_keep_above(window_, on);
  return {};
}

std::expected<void, ShellError> ShellWindow::set_size(LogicalSize size) {
  TERVO_GTK_CHECK();
  gtk_window_resize(window_, std::max(1, static_cast<gint>(size.width)), std::max(1, static_cast<gint>(size.height)));
  return {};
}

std::expected<void, ShellError> ShellWindow::set_position(LogicalPosition position) {
  TERVO_GTK_CHECK();
  gtk_window_move(window_, static_cast<gint>(position.x), static_cast<gint>(position.y));
  return {};
}

std::expected<PhysicalPosition, ShellError> ShellWindow::outer_position() const {
  TERVO_GTK_CHECK();
  gint x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalPosition{x * scale, y * scale};
}

std::expected<PhysicalSize, ShellError> ShellWindow::inner_size() const {
  TERVO_GTK_CHECK();
  gint w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
}

std::expected<double, ShellError> ShellWindow::scale_factor() const {
  TERVO_GTK_CHECK();
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

std::expected<std::optional<Monitor>, ShellError> ShellWindow::current_monitor() const {
  TERVO_GTK_CHECK();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (gdk_window != nullptr) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  } else {
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (monitor == nullptr) return std::optional<Monitor>();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return std::optional<Monitor>(describe_monitor(monitor, i));
  }
  return std::optional<Monitor>(describe_monitor(monitor, 0));
}

std::expected<void, ShellError> ShellWindow::set_theme(Theme theme) {
  TERVO_GTK_CHECK();
  // GTK 3 has one preference for the whole application; the web views'
  // colour-scheme preference follows it. System takes the desktop's.
  const bool dark = theme == Theme::Dark || (theme == Theme::System && desktop_prefers_dark());
  set_application_dark(dark);
  return {};
}

std::expected<void, ShellError> ShellWindow::start_dragging() {
  TERVO_GTK_CHECK();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (pointer == nullptr || gdk_window == nullptr) return std::unexpected(ShellError{"no pointer to drag with"});
  // A move follows the left button: once it is up there is nothing to drag.
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return {};
  Press press;
  if (last_press_ && last_press_->button == 1) {
    press = *last_press_;
  } else {
    gdk_device_get_position(pointer, nullptr, &press.x_root, &press.y_root);
    press.button = 1;
    press.time = GDK_CURRENT_TIME;
  }
  // The move starts once the pointer drags, so a second click of a
  // double-click still reaches the page.
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  pending_drag_ = press;
  if (dragged_past_threshold(x, y)) begin_move(GDK_CURRENT_TIME);
  return {};
}

bool ShellWindow::dragged_past_threshold(gint x_root, gint y_root) const {
  if (!pending_drag_ || window_ == nullptr) return false;
  gint threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-dnd-drag-threshold", &threshold, nullptr);
  return std::abs(x_root - pending_drag_->x_root) >= threshold || std::abs(y_root - pending_drag_->y_root) >= threshold;
}

void ShellWindow::begin_move(guint32 time) {
  if (!pending_drag_ || window_ == nullptr) return;
  const Press press = *std::exchange(pending_drag_, std::nullopt);
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), press.x_root, press.y_root,
                             time != GDK_CURRENT_TIME ? time : press.time);
}

#undef TERVO_GTK_CHECK

void ShellWindow::on_window_event(EventListener listener) { listeners_.push_back(std::move(listener)); }

bool ShellWindow::listens(const std::string& event) const { return subscriptions_.contains(event); }

void ShellWindow::subscribe(const std::string& event, std::int64_t id) {
  subscriptions_.emplace(event, id);
  // The page's script runs and holds its own keys until its view is drawn.
  if (keys_waiting_) release_keys();
}

void ShellWindow::release_keys() {
  keys_waiting_ = false;
  auto held = std::exchange(held_keys_, {});
  for (GdkEvent* event : held) {
    // Each goes the way a live key goes: through on_key to the web view.
    if (view_ != nullptr && !keys_waiting_) gtk_widget_event(GTK_WIDGET(view_), event);
    gdk_event_free(event);
  }
}

void ShellWindow::drop_held_keys() {
  for (GdkEvent* event : std::exchange(held_keys_, {})) gdk_event_free(event);
}

void ShellWindow::unsubscribe(const std::string& event, std::int64_t id) {
  auto [first, last] = subscriptions_.equal_range(event);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      subscriptions_.erase(it);
      return;
    }
  }
}

void ShellWindow::deliver(WindowEvent::Kind kind) {
  const WindowEvent event{kind};
  if (app_.hooks().on_window_event) app_.hooks().on_window_event(app_, *this, event);
  const auto listeners = listeners_;
  for (const auto& listener : listeners) listener(*this, event);
}

void ShellWindow::destroyed() {
  auto keep = app_.shell_window(config_.label);
  drop_held_keys();
  show_pending_ = false;
  if (show_fallback_ != 0) g_source_remove(std::exchange(show_fallback_, 0));
  if (view_watch_ != nullptr) g_cancellable_cancel(view_watch_);
  if (paint_watch_ != nullptr) g_cancellable_cancel(paint_watch_);
  paint_pending_ = false;
  if (deferred_load_ != 0) g_source_remove(std::exchange(deferred_load_, 0));
  if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(std::exchange(screen_, nullptr), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  forget_focus_events(*this);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, std::string(kIpcHandler).c_str());
  }
  window_ = nullptr;
  view_ = nullptr;
  subscriptions_.clear();
  deliver(WindowEvent::Kind::Destroyed);
  app_.forget_window(config_.label);
}

// -------------------------------------------------------------------- signals

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string target = uri ? uri : "";
      if (is_page_uri(target)) {
        webkit_policy_decision_use(decision);
      } else if (self->allowed_once_ && *self->allowed_once_ == target) {
        self->allowed_once_.reset();
        webkit_policy_decision_use(decision);
      } else {
        LOG_WARN(kLog, "navigation.refused label={} to={}", log::quote_value(self->config_.label),
                 log::quote_value(scheme_and_host(target)));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* ShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void ShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) return;
  // A new document starts without listeners; its keys wait for it.
  if (load == WEBKIT_LOAD_STARTED) {
    self->subscriptions_.clear();
    if (self->config_.keys_wait_for_page) self->keys_waiting_ = true;
  } else {
    self->watch_for_view();
  }
  if (!self->app_.hooks().on_page_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoadEvent event{load == WEBKIT_LOAD_STARTED ? PageLoadEvent::Kind::Started : PageLoadEvent::Kind::Finished,
                      self->config_.label, uri ? uri : ""};
  self->app_.hooks().on_page_load(self->app_, event);
}

gboolean ShellWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->pending_drag_.reset();
    self->last_press_ =
        Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
    if (event->button == 1) self->deliver(WindowEvent::Kind::MouseDown);
  }
  return FALSE;
}

gboolean ShellWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == 1) static_cast<ShellWindow*>(data)->pending_drag_.reset();
  return FALSE;
}

gboolean ShellWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->pending_drag_) return FALSE;
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    self->pending_drag_.reset();
    return FALSE;
  }
  if (self->dragged_past_threshold(static_cast<gint>(event->x_root), static_cast<gint>(event->y_root))) {
    self->begin_move(event->time);
    return TRUE;
  }
  return FALSE;
}

void ShellWindow::on_realize_background(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr || !self->background_) return;
  const Rgba& c = *self->background_;
  const GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gdk_window, &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void ShellWindow::on_realize(GtkWidget* widget, gpointer) {
  // Every function but maximising, named one by one: some window managers
  // read the "all but" form as "all".
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget))
    gdk_window_set_functions(
        gdk_window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

gboolean ShellWindow::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0 &&
      (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
    gtk_window_unmaximize(GTK_WINDOW(widget));
  }
  return FALSE;
}

void ShellWindow::on_composited_changed(GdkScreen*, gpointer data) {
  static_cast<ShellWindow*>(data)->apply_background();
}

// The page's window keys are on Ctrl; Super+<key> belongs to the desktop, and
// the page must see that Super is held to leave such a key alone (Super+1 is
// not the plain key 1). It reads Super as the Meta flag of a keyboard event;
// WebKit sets that flag only for GDK's Meta modifier, and X keymaps seldom put
// Meta on the Super key, so a key pressed with Super held reaches the web view
// with Meta held as well. Runs before the view's handler.
gboolean ShellWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->keys_waiting_) {
    // A page that never starts does not make the window keep every key.
    if (self->held_keys_.size() < kMaxHeldKeys)
      self->held_keys_.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }
  if ((event->state & GDK_SUPER_MASK) != 0) event->state = static_cast<GdkModifierType>(event->state | GDK_META_MASK);
  return FALSE;
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->view_ == nullptr) return FALSE;
  self->app_.handle_message(*self, value, reply);
  return TRUE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) { static_cast<ShellWindow*>(data)->destroyed(); }

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->config_.hides_on_close) {
    self->deliver(WindowEvent::Kind::CloseRequested);
    return FALSE;
  }
  // Kept, page and all: hidden before its listeners hear of the close.
  (void)self->hide();
  self->deliver(WindowEvent::Kind::CloseRequested);
  return TRUE;
}

void ShellWindow::on_active(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->window_ == nullptr) return;
  if (gtk_window_is_active(self->window_)) {
    if (std::exchange(self->grab_held_, false)) return;
    self->deliver(WindowEvent::Kind::Focused);
    return;
  }
  if (self->grab_out_) {
    self->grab_held_ = true;
    return;
  }
  self->deliver(WindowEvent::Kind::Unfocused);
}

void ShellWindow::x_focus_event(bool in, bool grab) {
  if (window_ == nullptr) return;
  if (in) {
    grab_out_ = false;
    return;
  }
  grab_out_ = grab;
  // The focus went elsewhere while the keyboard was grabbed: the withheld
  // loss of focus is real after all.
  if (!grab && std::exchange(grab_held_, false)) deliver(WindowEvent::Kind::Unfocused);
}

// Moves and resizes are reported only while the window is mapped: the window
// manager maps a window once it has placed it, so what comes before (the
// toolkit's own requests) and after it is taken away is no place of the
// window on the screen. Those still set where the next report starts from.
gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  const bool moved = event->x != self->last_x_ || event->y != self->last_y_;
  const bool resized = event->width != self->last_w_ || event->height != self->last_h_;
  self->last_x_ = event->x;
  self->last_y_ = event->y;
  self->last_w_ = event->width;
  self->last_h_ = event->height;
  if (!self->mapped_) return FALSE;
  if (moved) self->deliver(WindowEvent::Kind::Moved);
  if (resized) self->deliver(WindowEvent::Kind::Resized);
  return FALSE;
}

gboolean ShellWindow::on_map_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->mapped_ = event->type == GDK_MAP;
  // A window shown once its page drew its view: the paint that follows the map.
  if (self->mapped_ && std::exchange(self->paint_pending_, false)) self->watch_for_paint();
  return FALSE;
}

void ShellWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  static_cast<ShellWindow*>(data)->deliver(WindowEvent::Kind::ScaleFactorChanged);
}

}  // namespace tervo::shell::gtk
