/*
 * Creates the popup's window hidden, sets its look, attaches the handler that dismisses it on loss
 * of focus, and then converts it into a panel. Calling it again is harmless, since an existing
 * window ends it at once. Errors from creating, converting or styling go back to the caller.
 */
#include "core/src/windows/popup_panel.h"

#include "core/src/windows/smart_paste_summon.h"
#include "core/src/windows/windows.h"

namespace tervo::windows {

std::expected<void, shell::ShellError> ensure_popup(shell::App& app) {
  if (app.window(kPopup)) return {};
  shell::WindowConfig config;
  config.label = std::string(kPopup);
  config.url = "index.html?surface=popup";
  config.title = "Tervo";
  config.inner_size = {smart_paste::kPopupWidth, smart_paste::kPopupHeight};
  config.resizable = false;
  config.minimizable = false;
  config.maximizable = false;
  config.decorations = false;
  // Hidden and unfocused, so building it early neither shows anything nor takes the focus from the
  // user's application.
  config.visible = false;
  config.focused = false;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.transparent = true;
  config.background_throttling = false;
  // The popup shows as soon as a summon is delivered, ready page or not.
  config.keys_wait_for_page = true;
  config.background_colour = window_background(kPopup, scheme_is_dark(app));
  auto built = app.create_window(config);
  if (!built) return std::unexpected(built.error());
  auto window = *built;
  set_window_appearance(*window, theme_mode(app));
  // The handler keeps a weak handle, so the window's callback does not hold the application alive.
  std::weak_ptr<shell::App> weak = app.handle();
  window->on_window_event([weak](shell::Window&, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::Unfocused) return;
    auto strong = weak.lock();
    // While the popup is handing the focus back, losing it is expected and must not count as a
    // dismissal.
    if (!strong || companions(*strong)->popup_handing_back()) return;
    dismiss_popup_preserving(*strong);
  });
  auto panel = app.panels().convert(*window, shell::PanelClass::Popup);
  if (!panel) return std::unexpected(panel.error());
  if (auto masked = (*panel)->set_style_mask(128); !masked) return masked;
  (*panel)->round_chrome();
  return {};
}

}  // namespace tervo::windows
