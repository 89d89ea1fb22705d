/*
 * Runs the tray icon: paints its frames, builds its menu from stored state and turns menu and icon
 * events into calls on the rest of the program. A change is first written into the controller
 * under a lock; the frame and the menu are then derived anew from what is stored. While the copied
 * pulse runs, changes are stored but not drawn, and the pulse's last step draws whatever holds by
 * then. The pause module and the update service reach the controller through weak links made at
 * creation. The menu's item ids are plain strings that the builder and the event handler must
 * spell alike.
 */
#include "core/src/windows/tray.h"

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "core/src/capture/pause.h"
#include "core/src/paste/keystroke.h"
#include "core/src/services/updates.h"
#include "core/src/windows/windows.h"
#include "platform/common/png_encode.h"

namespace tervo::tray {

namespace {

using shell::MenuItem;

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Two horizontal bars, the lower one shifted right, and an optional dot at
// the top right.
std::string draw(std::uint32_t size, Rgba bars, std::optional<Rgba> dot, bool dot_only = false) {
  // The zero fill leaves all pixels transparent until painted. Pixels lie row by row, four bytes
  // each: with size 36, x 5 and y 12 start at byte (12 * 36 + 5) * 4 = 1748.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
  auto put = [&](std::uint32_t x, std::uint32_t y, Rgba c) {
    const std::size_t i = (static_cast<std::size_t>(y) * size + x) * 4;
    px[i] = c.r;
    px[i + 1] = c.g;
    px[i + 2] = c.b;
    px[i + 3] = c.a;
  };
  // The bar coordinates are fixed and put checks no bounds, so a drawing with bars needs a size of
  // at least 31.
  if (!dot_only) {
    for (std::uint32_t y = 12; y < 17; ++y)
      for (std::uint32_t x = 5; x < 25; ++x) put(x, y, bars);
    for (std::uint32_t y = 21; y < 26; ++y)
      for (std::uint32_t x = 11; x < 31; ++x) put(x, y, bars);
  }
  // Beside the bars the dot covers columns 24 to 34 and rows 1 to 11, ending just above the upper
  // bar at row 12. Alone it fills the image but for a margin of two pixels: at size 32 the radius
  // is 14 around 16.
  if (dot) {
    const double cx = dot_only ? size / 2.0 : 29.5;
    const double cy = dot_only ? size / 2.0 : 6.5;
    const double r = dot_only ? size / 2.0 - 2 : 5.5;
    for (std::uint32_t y = 0; y < size; ++y)
      for (std::uint32_t x = 0; x < size; ++x) {
        // Adding 0.5 measures from the pixel's centre, which keeps the dot symmetrical. A pixel is
        // either painted or not; the edge is not blended.
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        if (dx * dx + dy * dy <= r * r) put(x, y, *dot);
      }
  }
  auto png = platform::encode_png(px, size, size);
  // A failed encoding becomes an empty string, which set_frame takes as a reason to keep the icon
  // it has.
  return png ? std::string(png->begin(), png->end()) : std::string();
}

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kHalf{0, 0, 0, 128};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kWhiteHalf{255, 255, 255, 128};
constexpr Rgba kOrangeLight{178, 80, 0, 255};
constexpr Rgba kOrangeDark{255, 179, 64, 255};
constexpr Rgba kGreenLight{30, 123, 58, 255};
constexpr Rgba kGreenDark{61, 209, 104, 255};

MenuItem accel_item(std::string id, std::string title, const std::optional<std::string>& accelerator) {
  return MenuItem::item(std::move(id), std::move(title), accelerator);
}

}  // namespace

// The flag in the result decides the shape of the warning in build_menu: true gives a submenu with
// an icon, false a plain text row.
WarningDetail keystroke_warning(bool trusted) {
  if (trusted) return {keystroke::warning_text(platform::PasteKeys::ControlV), false};
  return {keystroke::kWarningPermission, true};
}

// The images are drawn once, on the first call, and live as long as the program, so the returned
// reference stays valid. An index out of range is clamped: -1 gives frame 0 and 9 gives frame 5.
// From 2 upwards dark changes nothing, since the index itself already names the light or dark
// variant.
const std::string& frame_png(int index, bool dark) {
  static const std::array<std::string, 6> frames{
      draw(36, kBlack, std::nullopt), draw(36, kHalf, std::nullopt), draw(36, kBlack, kOrangeLight),
      draw(36, kWhite, kOrangeDark),  draw(36, kBlack, kGreenLight), draw(36, kWhite, kGreenDark),
  };
  // Nothing tints the plain frames here: a dark panel gets them light.
  static const std::array<std::string, 2> light_plain{draw(36, kWhite, std::nullopt),
                                                      draw(36, kWhiteHalf, std::nullopt)};
  const int i = std::clamp(index, 0, 5);
  if (dark && i < 2) return light_plain[static_cast<std::size_t>(i)];
  return frames[static_cast<std::size_t>(i)];
}

// The rectangles repeat the bars that draw paints (5,12 and 11,21, each 20 by 5), and the opacity
// of 0.5 matches the alpha of 128. Change both places together, or the two forms of the icon will
// differ.
std::optional<shell::NamedIcon> symbolic_icon(int index) {
  if (index < 0 || index > 1) return std::nullopt;
  const bool half = index == 1;
  return shell::NamedIcon{
      half ? "tervo-tray-paused-symbolic" : "tervo-tray-symbolic",
      std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="36" height="36" viewBox="0 0 36 36">)") +
          R"(<g fill="#bebebe")" + (half ? R"( opacity="0.5")" : "") +
          R"(><rect x="5" y="12" width="20" height="5"/><rect x="11" y="21" width="20" height="5"/></g></svg>)"};
}

const std::string& warning_icon_png(bool dark) {
  static const std::string light = draw(32, kBlack, kOrangeLight, true);
  static const std::string dim = draw(32, kBlack, kOrangeDark, true);
  return dark ? dim : light;
}

// The order is the priority: a warning hides the paused look, and paused hides the update badge.
// Paused with a warning on a dark desktop gives 3, not 1. The pulsing flag is not looked at here;
// callers check it before they draw.
int frame_for(const TrayUiState& state, bool dark) {
  if (state.warning_shown) return dark ? 3 : 2;
  if (state.paused) return 1;
  if (state.update_badge) return dark ? 5 : 4;
  return 0;
}

shell::Menu build_menu(bool paused, const std::optional<WarningDetail>& warning, UpdateOffer offer,
                       const MenuAccelerators& accelerators, bool dark) {
  shell::Menu menu;
  if (warning && warning->needs_permission) {
    MenuItem sub = MenuItem::submenu(warning->text, {MenuItem::item("warning-dismiss", "Dismiss")});
    // The submenu is built from a text and its children alone, so its id and icon are set
    // afterwards. on_menu_event has no branch for this id; only the Dismiss item inside acts.
    sub.id = "warning-permission";
    sub.icon_png = warning_icon_png(dark);
    menu.push_back(std::move(sub));
    menu.push_back(MenuItem::separator());
  } else if (warning) {
    menu.push_back(MenuItem::item("warning-header", warning->text, std::nullopt, false));
    menu.push_back(MenuItem::item("warning-dismiss", "Dismiss"));
    menu.push_back(MenuItem::separator());
  }
  // Each offer brings its own separator, so None leaves no stray line in the menu.
  switch (offer) {
    case UpdateOffer::Download:
      menu.push_back(MenuItem::item("update-download", "Download update"));
      menu.push_back(MenuItem::separator());
      break;
    case UpdateOffer::Downloading:
      menu.push_back(MenuItem::item("update-downloading", "Downloading update…", std::nullopt, false));
      menu.push_back(MenuItem::separator());
      break;
    case UpdateOffer::Install:
      menu.push_back(MenuItem::item("update-install", "Relaunch to update"));
      menu.push_back(MenuItem::separator());
      break;
    case UpdateOffer::None:
      break;
  }
  // The pause shortcut is shown on the item that matches what it would do now: Resume while
  // paused, otherwise the indefinite pause.
  if (paused) {
    menu.push_back(accel_item("resume", "Resume", accelerators.pause_toggle));
  } else {
    menu.push_back(
        MenuItem::submenu("Pause", {
                                       MenuItem::item("pause-15m", "For 15 minutes"),
                                       MenuItem::item("pause-30m", "For 30 minutes"),
                                       MenuItem::item("pause-1h", "For 1 hour"),
                                       MenuItem::item("pause-until-tomorrow", "Until tomorrow"),
                                       MenuItem::separator(),
                                       accel_item("pause-indefinite", "Until I resume", accelerators.pause_toggle),
                                   }));
  }
  menu.push_back(MenuItem::separator());
  menu.push_back(accel_item("open-history", "Open History", accelerators.open_history));
  menu.push_back(accel_item("paste-stack", "Paste Stack", accelerators.paste_stack));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::item("browse-actions", "Browse Actions…"));
  menu.push_back(MenuItem::item("about", "About Tervo"));
  menu.push_back(MenuItem::item("settings", "Settings…"));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::item("quit", "Quit Tervo"));
  return menu;
}

// ---- the controller ----

TrayUiState TrayController::state() const {
  // Returns a copy, so no caller holds the lock while drawing or building a menu.
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::optional<WarningDetail> TrayController::warning() const {
  std::lock_guard lock(warning_mutex_);
  return warning_;
}

int TrayController::frame() const { return frame_.load(); }

// Builds the whole menu from stored values, so a setter has to store its change before calling
// this. Accelerators are read afresh too; a changed shortcut shows up at the next rebuild.
void TrayController::rebuild_menu(shell::App& app) {
  const bool paused = state().paused;
  const auto warn = warning();
  const auto offer = static_cast<UpdateOffer>(offer_.load());
  auto side = windows::companions(app);
  MenuAccelerators accelerators{side->registered_accelerator("shortcuts.pauseToggle"),
                                side->registered_accelerator("shortcuts.openHistory"),
                                side->registered_accelerator("shortcuts.pasteStack")};
  (void)icon_->set_menu(build_menu(paused, warn, offer, accelerators, windows::system_is_dark(app)));
}

void TrayController::set_frame(int index) {
  // Uses the stored look instead of asking the desktop, so the pulse's frames match the one drawn
  // before them.
  const std::string& png = frame_png(index, dark_.load());
  if (png.empty()) return;
  if (!icon_->set_icon(png)) return;
  (void)icon_->set_icon_as_template(index < 2);
  (void)icon_->set_icon_named(symbolic_icon(index));
  // Reached only once the icon has been set, so frame() keeps naming the last frame that was
  // really applied.
  frame_.store(index);
}

void TrayController::render_persistent(shell::App& app) {
  const bool dark = windows::system_is_dark(app);
  // Must come before set_frame, which reads dark_ to pick the image. In the other order, a switch
  // to a dark desktop would still draw frame 0 in black.
  dark_.store(dark);
  set_frame(frame_for(state(), dark));
}

void TrayController::set_warning(shell::App& app, bool on, std::optional<WarningDetail> detail) {
  bool pulsing = false;
  {
    std::lock_guard lock(state_mutex_);
    // copy_feedback clears the warning on each call, so this return spares a redraw and a menu
    // rebuild when there is none to clear.
    if (!on && !state_.warning_shown) return;
    state_.warning_shown = on;
    // The flag is copied out so that the lock is released before drawing. render_persistent takes
    // the same mutex again through state(), and a std::mutex locked twice by one thread would
    // hang.
    pulsing = state_.pulsing;
  }
  {
    std::lock_guard lock(warning_mutex_);
    warning_ = on ? std::move(detail) : std::nullopt;
  }
  if (!pulsing) render_persistent(app);
  rebuild_menu(app);
}

void TrayController::set_paused(shell::App& app, bool paused) {
  bool pulsing = false;
  {
    std::lock_guard lock(state_mutex_);
    state_.paused = paused;
    pulsing = state_.pulsing;
  }
  if (!pulsing) render_persistent(app);
  rebuild_menu(app);
}

void TrayController::set_update(shell::App& app, UpdateOffer offer, bool badge) {
  // The offer only shapes the menu and the badge only the icon; they are stored apart and may
  // differ.
  offer_.store(static_cast<std::uint8_t>(offer));
  bool pulsing = false;
  {
    std::lock_guard lock(state_mutex_);
    state_.update_badge = badge;
    pulsing = state_.pulsing;
  }
  if (!pulsing) render_persistent(app);
  rebuild_menu(app);
}

// The frames run 1 at 0 ms, 0 at 200 ms and the lasting frame at 400 ms. A warning set at 100 ms
// is therefore stored at once but shows on the icon only with the last step. The worker thread
// just sleeps and posts.
bool TrayController::pulse_copied(shell::App& app) {
  {
    std::lock_guard lock(state_mutex_);
    // Test and mark share one lock, so two copies close together start a single pulse.
    if (state_.warning_shown || state_.pulsing) return false;
    state_.pulsing = true;
  }
  // The app is held weakly so that a sleeping pulse does not keep it alive, while self keeps the
  // controller alive until the last step has run. shared_from_this needs the controller to be
  // owned by a shared_ptr, as create_tray arranges.
  std::weak_ptr<shell::App> weak = app.handle();
  auto self = shared_from_this();
  auto post = [weak](std::function<void(shell::App&)> step) {
    if (auto strong = weak.lock())
      (void)strong->run_on_main_thread([weak, step] {
        if (auto a = weak.lock()) step(*a);
      });
  };
  try {
    std::thread([post, self] {
      post([self](shell::App&) { self->set_frame(1); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      post([self](shell::App&) { self->set_frame(0); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      post([self](shell::App& a) {
        {
          std::lock_guard lock(self->state_mutex_);
          self->state_.pulsing = false;
        }
        self->render_persistent(a);
      });
    }).detach();
  } catch (const std::system_error&) {
    // Starting a thread can throw. If the mark stayed set, later pulses would be refused and the
    // setters would stop drawing the icon.
    std::lock_guard lock(state_mutex_);
    state_.pulsing = false;
    return false;
  }
  return true;
}

void TrayController::copy_feedback(bool indicator) {
  auto app = app_.lock();
  if (!app) return;
  // Goes first because pulse_copied refuses to start while a warning is shown.
  set_warning(*app, false, std::nullopt);
  if (indicator) pulse_copied(*app);
}

// ---- creation and events ----

namespace {

// The update service's view of the tray: the badge and the menu's update item.
class UpdateTrayLink final : public updates::UpdateTray {
 public:
  UpdateTrayLink(std::weak_ptr<TrayController> tray, std::weak_ptr<shell::App> app)
      : tray_(std::move(tray)), app_(std::move(app)) {}
  void set_update_pending(bool pending) override {
    pending_ = pending;
    apply();
  }
  void set_update_offer(updates::UpdateOffer offer) override {
    // Mapped name by name, so the two enums need not share their numbering.
    switch (offer) {
      case updates::UpdateOffer::None:
        offer_ = UpdateOffer::None;
        break;
      case updates::UpdateOffer::Download:
        offer_ = UpdateOffer::Download;
        break;
      case updates::UpdateOffer::Downloading:
        offer_ = UpdateOffer::Downloading;
        break;
      case updates::UpdateOffer::Install:
        offer_ = UpdateOffer::Install;
        break;
    }
    apply();
  }

 private:
  // set_update takes offer and badge together, so the last value of each is kept and both are sent
  // when either changes.
  void apply() {
    auto tray = tray_.lock();
    auto app = app_.lock();
    if (tray && app) tray->set_update(*app, offer_, pending_);
  }
  std::weak_ptr<TrayController> tray_;
  std::weak_ptr<shell::App> app_;
  bool pending_ = false;
  UpdateOffer offer_ = UpdateOffer::None;
};

}  // namespace

std::expected<std::shared_ptr<TrayController>, shell::ShellError> create_tray(shell::App& app) {
  // A second call returns the registered controller and makes no second icon.
  if (auto existing = app.try_state<TrayController>()) return existing;
  const bool dark = windows::system_is_dark(app);
  shell::TrayConfig config;
  config.id = std::string(kTrayId);
  config.icon_png = frame_png(0, dark);
  config.icon_as_template = true;
  config.icon_named = symbolic_icon(0);
  config.tooltip = "Tervo";
  // A first menu without accelerators; the rebuild_menu call at the end fills them in.
  config.menu = build_menu(false, std::nullopt, UpdateOffer::None, {}, dark);
  config.menu_on_left_click = false;
  config.on_menu_event = &on_menu_event;
  config.on_icon_event = &on_icon_event;
  auto icon = app.create_tray(std::move(config));
  if (!icon) return std::unexpected(icon.error());
  auto controller = std::make_shared<TrayController>(*icon);
  controller->app_ = app.handle();
  // Matches the frame 0 image given in the config, as set_frame has not run yet.
  controller->frame_.store(0);
  controller->dark_.store(dark);
  if (auto pause = app.try_state<pause::PauseModule>()) {
    std::weak_ptr<shell::App> weak = app.handle();
    std::weak_ptr<TrayController> weak_tray = controller;
    // The listener may not touch the icon directly, so it copies the flag and posts to the main
    // thread. Weak pointers keep the pause module from holding the app or the controller alive.
    pause->add_listener([weak, weak_tray](const pause::PauseState& state) {
      auto strong = weak.lock();
      if (!strong) return;
      const bool paused = state.paused;
      (void)strong->run_on_main_thread([weak, weak_tray, paused] {
        auto a = weak.lock();
        auto t = weak_tray.lock();
        if (a && t) t->set_paused(*a, paused);
      });
    });
  }
  // The controller is registered under its own type and as the copy link, so either lookup reaches
  // the same object and state.
  app.manage(controller);
  app.manage(std::static_pointer_cast<CopyTrayLink>(controller));
  app.manage(std::static_pointer_cast<updates::UpdateTray>(
      std::make_shared<UpdateTrayLink>(controller, std::weak_ptr<shell::App>(app.handle()))));
  controller->rebuild_menu(app);
  return controller;
}

// Pausing and resuming do not touch the tray here; its icon and menu follow through the listener
// added in create_tray. An id without a branch does nothing, and so does one whose service is not
// registered.
void on_menu_event(shell::App& app, const shell::MenuEvent& event) {
  const std::string& id = event.id;
  auto pause_for = [&](pause::PauseDuration duration) {
    if (auto pause = app.try_state<pause::PauseModule>()) pause->pause(duration);
  };
  if (id == "pause-15m") {
    pause_for(pause::PauseDuration::Minutes15);
  } else if (id == "pause-30m") {
    pause_for(pause::PauseDuration::Minutes30);
  } else if (id == "pause-1h") {
    pause_for(pause::PauseDuration::Hour1);
  } else if (id == "pause-until-tomorrow") {
    pause_for(pause::PauseDuration::UntilTomorrow);
  } else if (id == "pause-indefinite") {
    pause_for(pause::PauseDuration::Indefinite);
  } else if (id == "resume") {
    if (auto pause = app.try_state<pause::PauseModule>()) pause->resume();
  } else if (id == "open-history") {
    windows::show_history(app, std::nullopt);
  } else if (id == "paste-stack") {
    windows::companions(app)->toggle_stack_open();
  } else if (id == "browse-actions") {
    (void)windows::ensure_settings(app, "actions");
  } else if (id == "about") {
    (void)windows::ensure_settings(app, "about");
  } else if (id == "settings") {
    (void)windows::ensure_settings(app, std::nullopt);
  } else if (id == "update-download") {
    if (auto updates = app.try_state<updates::UpdatesService>()) updates->spawn_download_with_epoch(updates->epoch());
  } else if (id == "update-install") {
    if (auto updates = app.try_state<updates::UpdatesService>()) updates->spawn_install_and_restart();
  } else if (id == "warning-dismiss") {
    if (auto tray = app.try_state<TrayController>()) tray->set_warning(app, false, std::nullopt);
  } else if (id == "quit") {
    app.request_exit(0);
  }
  // The Accessibility settings have no page to open on this desktop.
}

void on_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  // Acting on the release alone opens History once per click, not on both press and release.
  if (event.button == shell::TrayIconEvent::Button::Left && event.state == shell::TrayIconEvent::State::Up) {
    windows::show_history(app, std::nullopt);
  }
}

}  // namespace tervo::tray
