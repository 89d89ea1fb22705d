// Web-view windows, known by label, and the panels that some of them are
// turned into. Every operation runs on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/include/types.h"

namespace tervo::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // the application page, such as "index.html?surface=popup"
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;  // centred when absent
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool background_throttling = true;  // false keeps a hidden page running at full speed
  // Keys pressed in the window while its page is loading wait until the
  // page listens to its first event, then reach it in order: for a window
  // that may be shown, and typed into, before its page is ready.
  bool keys_wait_for_page = false;
  // A visible window is mapped once its page has drawn its view, or after a
  // bounded wait, so that it never shows an empty frame: for a window whose
  // page is the first thing the user sees.
  bool shows_when_drawn = false;
  // The window manager's close (the title bar's button) hides the window
  // instead of destroying it and reports CloseRequested: for a window that is
  // opened often and must come back at once, its page as it was.
  bool hides_on_close = false;
  // What the window and its web view show before the page paints; absent:
  // the toolkit's own (clear when transparent). A transparent window shows
  // it, opaque, only on a screen without a compositing manager.
  std::optional<Rgba> background_colour;
};

struct WindowEvent {
  // MouseDown: a press of the left button in the window's content.
  // CloseRequested: the window manager asked the window to close; a window
  // that hides on close is hidden by then, any other is destroyed next.
  // Drawn: a window that shows when drawn is on the screen with its page
  // painted there; once for each time it is shown that way.
  enum class Kind {
    Focused,
    Unfocused,
    Destroyed,
    CloseRequested,
    Moved,
    Resized,
    ScaleFactorChanged,
    MouseDown,
    Drawn
  };
  Kind kind = Kind::Focused;
};

struct PageLoadEvent {
  enum class Kind { Started, Finished };
  Kind kind = Kind::Started;
  std::string label;  // the web view's label
  std::string url;
};

class Window {
 public:
  using EventListener = std::function<void(Window& window, const WindowEvent& event)>;

  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual std::expected<void, ShellError> show() = 0;
  virtual std::expected<void, ShellError> hide() = 0;
  // Asks the window to close; the close takes effect on the event loop.
  virtual std::expected<void, ShellError> close() = 0;
  virtual std::expected<void, ShellError> set_focus() = 0;
  virtual std::expected<bool, ShellError> is_visible() const = 0;
  virtual std::expected<bool, ShellError> is_focused() const = 0;
  virtual std::expected<void, ShellError> set_always_on_top(bool on) = 0;
  virtual std::expected<void, ShellError> set_size(LogicalSize size) = 0;
  virtual std::expected<void, ShellError> set_position(LogicalPosition position) = 0;
  virtual std::expected<PhysicalPosition, ShellError> outer_position() const = 0;
  virtual std::expected<PhysicalSize, ShellError> inner_size() const = 0;
  virtual std::expected<double, ShellError> scale_factor() const = 0;
  virtual std::expected<std::optional<Monitor>, ShellError> current_monitor() const = 0;
  virtual std::expected<void, ShellError> set_theme(Theme theme) = 0;
  // What the window shows before its page paints (a transparent window:
  // only where the screen cannot show it see-through).
  virtual std::expected<void, ShellError> set_background_colour(Rgba colour) = 0;
  // Moves the window with the pointer while the left button stays down;
  // nothing when it is up. The move begins once the pointer drags.
  virtual std::expected<void, ShellError> start_dragging() = 0;

  // A listener of this window's events alone (the application-wide hook sees them too).
  virtual void on_window_event(EventListener listener) = 0;
};

// The panel class a window is turned into.
enum class PanelClass { Popup, Stack };

// A window turned into a floating panel that takes the keyboard without
// activating the application and never becomes the main window.
class Panel {
 public:
  virtual ~Panel() = default;
  virtual const std::string& label() const = 0;
  virtual PanelClass panel_class() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void show_and_make_key() = 0;
  virtual void make_key() = 0;
  virtual void resign_key() = 0;
  virtual bool is_key() const = 0;
  virtual bool is_visible() const = 0;
  // The whole style mask: 128 = non-activating, 8 = resizable.
  virtual std::expected<void, ShellError> set_style_mask(std::uint64_t mask) = 0;
  virtual void set_hides_on_deactivate(bool on) = 0;
  virtual void set_collection_behaviour(std::uint64_t bits) = 0;
  // Transparent, shadowed chrome with rounded corners.
  virtual void round_chrome() = 0;
};

// Keeps converted panels by window label.
class Panels {
 public:
  virtual ~Panels() = default;
  // Converts the window in place (floating on) and keeps the panel under its label,
  // replacing an earlier panel of that label.
  virtual std::expected<std::shared_ptr<Panel>, ShellError> convert(Window& window, PanelClass panel_class) = 0;
  virtual std::shared_ptr<Panel> get(const std::string& label) const = 0;
  // Turns the label's panel back into an ordinary window and forgets it; the
  // window, or null when no panel (or no window) has that label.
  virtual std::shared_ptr<Window> to_window(const std::string& label) = 0;
};

}  // namespace tervo::shell
