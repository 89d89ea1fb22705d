// The tray icon and its menu: the menu model built from the tray's state,
// the icon frames (normal, paused, warning, update badge, each warning and
// badge frame in a light and a dark variant), the copied pulse and the
// paste-failure warning. The icon and the menu change on the main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/src/capture/copy_links.h"
#include "shell/include/app.h"

namespace tervo::tray {

inline constexpr std::string_view kTrayId = "tervo-tray";

struct TrayUiState {
  bool paused = false;
  bool warning_shown = false;
  bool update_badge = false;
  bool pulsing = false;
  friend bool operator==(const TrayUiState&, const TrayUiState&) = default;
};

struct WarningDetail {
  std::string text;
  bool needs_permission = false;
  friend bool operator==(const WarningDetail&, const WarningDetail&) = default;
};
// The warning after a failed paste keystroke, with or without the
// permission; the text names Ctrl+V as the keystroke that pastes.
WarningDetail keystroke_warning(bool trusted);

// 0 none, 1 download offered, 2 downloading, 3 install ready.
enum class UpdateOffer : std::uint8_t { None = 0, Download = 1, Downloading = 2, Install = 3 };

// The accelerators shown beside the pause, History and Paste Stack items.
struct MenuAccelerators {
  std::optional<std::string> pause_toggle;
  std::optional<std::string> open_history;
  std::optional<std::string> paste_stack;
};

// The menu for a state (`dark`: the warning icon's variant).
shell::Menu build_menu(bool paused, const std::optional<WarningDetail>& warning, UpdateOffer offer,
                       const MenuAccelerators& accelerators, bool dark);
// The frame a state calls for: 2/3 warning, 1 paused, 4/5 badge, 0.
int frame_for(const TrayUiState& state, bool dark);
// The six icon frames, 36 by 36 PNG, and the warning dot, 32 by 32. The
// plain frames (0 and 1) are drawn light for a dark desktop (`dark`).
const std::string& frame_png(int index, bool dark = false);
// The plain frames (0 and 1) as symbolic icons a host draws in the panel's
// colour; none for the others.
std::optional<shell::NamedIcon> symbolic_icon(int index);
const std::string& warning_icon_png(bool dark);

class TrayController;
std::expected<std::shared_ptr<TrayController>, shell::ShellError> create_tray(shell::App& app);

class TrayController final : public CopyTrayLink, public std::enable_shared_from_this<TrayController> {
 public:
  explicit TrayController(std::shared_ptr<shell::Tray> icon) : icon_(std::move(icon)) {}

  void rebuild_menu(shell::App& app);
  void render_persistent(shell::App& app);
  // Shows the frame, drawn for the desktop's look last seen.
  void set_frame(int index);
  void set_warning(shell::App& app, bool on, std::optional<WarningDetail> detail);
  void set_paused(shell::App& app, bool paused);
  void set_update(shell::App& app, UpdateOffer offer, bool badge);
  // Starts the copied pulse unless one runs or a warning is shown; answers
  // whether it started. The frames follow 200 ms apart on the main thread.
  bool pulse_copied(shell::App& app);

  TrayUiState state() const;
  std::optional<WarningDetail> warning() const;
  int frame() const;

  // CopyTrayLink
  bool warning_shown() override { return state().warning_shown; }
  void copy_feedback(bool indicator) override;

 private:
  friend std::expected<std::shared_ptr<TrayController>, shell::ShellError> create_tray(shell::App& app);
  std::shared_ptr<shell::Tray> icon_;
  mutable std::mutex state_mutex_;
  TrayUiState state_;
  mutable std::mutex warning_mutex_;
  std::optional<WarningDetail> warning_;
  std::atomic<std::uint8_t> offer_{0};
  std::atomic<int> frame_{-1};
  // The desktop's look when the frame was last chosen (the pulse's frames).
  std::atomic<bool> dark_{false};
  std::weak_ptr<shell::App> app_;
};

// Going live's tray: the icon with its first menu, the controller registered
// as state, the pause listener. Fails when the icon cannot be made.
std::expected<std::shared_ptr<TrayController>, shell::ShellError> create_tray(shell::App& app);

// The tray menu's items and the icon's clicks.
void on_menu_event(shell::App& app, const shell::MenuEvent& event);
void on_icon_event(shell::App& app, const shell::TrayIconEvent& event);

}  // namespace tervo::tray
