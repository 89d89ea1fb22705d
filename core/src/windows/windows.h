// The program's windows by label: the History window with its readiness
// handshake and zoom memory, the Settings and first-run windows with the
// activation policy, the Paste Stack panel, the popup's dismissal, the
// appearance of every window and the rules of putting a window away.
// Everything here runs on the main thread unless it says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/src/history/dto.h"
#include "core/src/paste/keystroke.h"
#include "core/src/util/host_error.h"
#include "core/src/windows/placement.h"
#include "shell/include/app.h"

namespace tervo::windows {

inline constexpr std::string_view kHistory = "history";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kFirstrun = "firstrun";
inline constexpr std::string_view kStack = "stack";
inline constexpr std::string_view kPopup = "popup";

// What the windows ask of the services that follow the user's other
// applications, the Smart Paste popup and the paste stack. Those services
// register a subclass as application state; without one each step does
// nothing.
class Companions {
 public:
  virtual ~Companions() = default;
  struct Captured {
    dto::RawWindowInfo info;
    std::optional<int> pid;
    std::optional<std::uint64_t> window;
  };
  // The window the user works in now; caches its application's icon.
  virtual std::optional<Captured> capture_target() { return std::nullopt; }
  // The last application other than this one that was frontmost.
  virtual std::optional<dto::RawWindowInfo> last_frontmost_target() { return std::nullopt; }
  virtual std::optional<int> last_frontmost_pid() { return std::nullopt; }
  virtual void remember_frontmost(int /*pid*/, const dto::RawWindowInfo& /*info*/,
                                  std::optional<std::uint64_t> /*window*/) {}
  // Brings the application forward with all its windows.
  virtual void activate_pid(int /*pid*/) {}
  // A regular window is being shown.
  virtual void window_shown() {}
  // Whether this program is the active application; the frontmost other one.
  virtual bool program_active() { return true; }
  virtual std::optional<int> frontmost_pid() { return std::nullopt; }
  virtual void hand_front_back(std::optional<int> /*pid*/) {}
  // The popup's session: swaps its visible flag off, answers what it was;
  // the cache steps of each dismissal; whether the stack was key when it showed.
  virtual bool take_popup_visible() { return false; }
  virtual void keep_popup_restore(bool /*was_visible*/) {}
  virtual void forget_popup_chain() {}
  virtual void emit_popup_dismissed() {}
  virtual bool stack_was_key_at_popup() { return true; }
  // The paste stack's service.
  virtual void set_stack_open(bool /*open*/) {}
  virtual void toggle_stack_open() {}
  virtual bool stack_open() { return true; }
  // A popup click is handing focus back: its focus loss is not a dismissal.
  virtual bool popup_handing_back() { return false; }
  // The accelerator of a registered global shortcut, by settings key.
  virtual std::optional<std::string> registered_accelerator(std::string_view /*key*/) { return std::nullopt; }
};

// The registered companions, or one that does nothing.
std::shared_ptr<Companions> companions(shell::App& app);

// What the History page is told about the window it was summoned over.
struct ShowPayload {
  std::optional<dto::RawWindowInfo> target;
  // {"target": {"appName", "appKey", "windowTitle", "url"} or null}.
  json::Value to_json() const;
};

// The History page's readiness handshake.
class HistoryReadiness {
 public:
  // Keeps the target as pending; the payload to emit now when the page is ready.
  std::optional<ShowPayload> deliver_inner(const std::optional<dto::RawWindowInfo>& target);
  // The page's side: ready from now on; the pending target.
  ShowPayload notify_ready();
  std::optional<dto::RawWindowInfo> pending() const;
  bool ready() const;
  void reset();
  // The last frontmost application as it was at the last delivery: a focus
  // of the window retargets only once the user has been elsewhere since, so
  // the target an opening gave is not replaced by the opening's own focus.
  // Answers whether `frontmost` differs from the one noted, and notes it.
  bool frontmost_moved(const std::optional<dto::RawWindowInfo>& frontmost);
  void note_frontmost(const std::optional<dto::RawWindowInfo>& frontmost);

 private:
  mutable std::mutex ready_mutex_;
  bool ready_ = false;
  mutable std::mutex pending_mutex_;
  std::optional<dto::RawWindowInfo> pending_;
  std::optional<dto::RawWindowInfo> frontmost_;
};

// The History window's frame before its last zoom.
class HistoryZoom {
 public:
  std::optional<placement::Frame> take();
  void put(std::optional<placement::Frame> frame);

 private:
  std::mutex mutex_;
  std::optional<placement::Frame> frame_;
};

// How the desktop looks: whether it is dark and its accent colour.
struct SystemAppearance {
  std::function<bool()> is_dark;
  std::function<std::optional<std::string>()> accent;
};

// The accent colour last announced; a check emits "theme:accent-changed"
// once for each new colour.
class ThemeObserver {
 public:
  explicit ThemeObserver(std::string colour) : last_(std::move(colour)) {}
  // Main thread: reads the accent and announces it when it changed.
  void check(shell::App& app);

 private:
  std::mutex mutex_;
  std::string last_;
};

// Who hears of the system going to sleep (true) and waking (false).
class SleepListeners {
 public:
  using Listener = std::function<void(bool going_to_sleep)>;
  void add(Listener listener);
  void notify(bool going_to_sleep);

 private:
  std::mutex mutex_;
  std::vector<Listener> listeners_;
};

// The stack panel gives up the keyboard through the paste side's request,
// which counts it.
using keystroke::KEY_RELEASES;

// ---- appearance ----
// "light", "dark" or "system" (anything else).
std::string theme_mode(shell::App& app);
bool system_is_dark(shell::App& app);
bool scheme_is_dark(shell::App& app);
// The colour a window shows before its page paints, for the light or dark
// scheme (the panels: where the screen cannot show them see-through); the
// first-run window has its own.
shell::Rgba window_background(std::string_view label, bool dark);
void set_window_appearance(shell::Window& window, std::string_view mode);
// Posts one task that sets every window's appearance.
void apply_appearance_to_all(shell::App& app, std::string mode);
// "#rrggbb"; "#0a84ff" when the desktop has none.
std::string get_accent(shell::App& app);

// ---- History ----
// absent: find the target now; present: use it (null included).
using TargetRequest = std::optional<std::optional<dto::RawWindowInfo>>;
void show_history(shell::App& app, const TargetRequest& request);
std::expected<std::shared_ptr<shell::Window>, shell::ShellError> ensure_history(shell::App& app);
// Builds the History window hidden, as its first opening would, so that the
// opening only shows it: its page has loaded and drawn its rows by then.
// Does nothing when the window exists; a failure is logged, and the first
// opening builds the window as usual.
void prepare_history(shell::App& app);
void emit_history(shell::App& app, const ShowPayload& payload);
void refocus_after_dismiss(shell::App& app);
// Puts the History window away: hidden with its page as it is, its place
// written, focus handed back. Escape, Ctrl+W, the application menu's close
// and the title bar's button all come here, so that the next opening only
// shows the window again.
std::expected<void, shell::ShellError> hide_history(shell::App& app, shell::Window& window);
void dismiss_history_terminal(shell::App& app);
// Whether the URL is one of the program's own pages.
bool is_app_page(std::string_view url);

// ---- Settings and first run ----
// A text percent-encoded for a page address's query: every byte but ASCII
// letters, digits and "-._~" as %XX.
std::string query_component(std::string_view text);
std::expected<std::shared_ptr<shell::Window>, shell::ShellError> ensure_settings(
    shell::App& app, const std::optional<std::string>& section);
std::expected<std::shared_ptr<shell::Window>, shell::ShellError> ensure_firstrun(shell::App& app,
                                                                                 std::string_view mode = "wizard");
bool regular_peer_open(shell::App& app, std::string_view closing_label);

// ---- panels ----
using keystroke::resign_stack_key;
void dismiss_popup_preserving(shell::App& app);
void dismiss_popup_terminal(shell::App& app);
std::expected<void, shell::ShellError> open_stack(shell::App& app);
void close_stack(shell::App& app);
std::optional<shell::Monitor> monitor_under_cursor(shell::App& app);

// ---- putting away and zoom ----
std::expected<void, HostError> close_or_dismiss(shell::App& app, shell::Window& window);
std::expected<void, HostError> toggle_history_zoom(shell::App& app, shell::Window& window);

}  // namespace tervo::windows
