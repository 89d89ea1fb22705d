// The headless windows: their recorded state, the window registry, focus
// moving between windows, closing, and window and page-load events.
#include <algorithm>
#include <cmath>

#include "shell/headless/headless.h"

namespace tervo::shell::headless {

namespace {

// Keeps each window's state in memory, and the registry that maps labels to windows. Operations
// check for a set failure or a closed window, then read or change the state under the window's
// mutex; closing and focus go through the app, which the window holds weakly. Focus flags change
// at once, while events are posted and reach the app's hook first and the window's listeners
// second. The app's mutex may be held while a window's is taken, so window code must release its
// own before calling the app.
bool contains(const PhysicalRect& r, PhysicalPosition p) {
  // The near edges belong to the rectangle and the far ones do not: at x = 100 with width 50 it
  // holds 100 to 149. The sums are made in 64 bits so that position plus size cannot wrap at 32.
  return p.x >= r.position.x && p.y >= r.position.y &&
         static_cast<std::int64_t>(p.x) < r.position.x + static_cast<std::int64_t>(r.size.width) &&
         static_cast<std::int64_t>(p.y) < r.position.y + static_cast<std::int64_t>(r.size.height);
}

}  // namespace

// ------------------------------------------------------------- HeadlessWindow

HeadlessWindow::HeadlessWindow(std::weak_ptr<HeadlessApp> app, WindowConfig config, double scale_factor)
    : app_(std::move(app)), config_(std::move(config)), scale_(scale_factor) {
  // The snapshot's config stays as created, while the fields below follow later changes. The
  // focused flag is left false here; create_window moves the focus once the window is registered.
  state_.config = config_;
  state_.visible = config_.visible;
  state_.always_on_top = config_.always_on_top;
  state_.size = config_.inner_size;
  state_.position = config_.position.value_or(LogicalPosition{});
  state_.background_colour = config_.background_colour;
}

// The caller must hold mutex_, as this reads guarded state without locking. A set failure is
// reported ahead of the closed state.
std::expected<void, ShellError> HeadlessWindow::check() const {
  if (failure_) return std::unexpected(ShellError{*failure_});
  if (state_.closed) return std::unexpected(ShellError{"window " + config_.label + " is closed"});
  return {};
}

// Returns from the enclosing method on failure, whatever value type its result has. It belongs
// after the lock_guard, for the reason given at check.
#define TERVO_HEADLESS_CHECK() \
  if (auto ok = check(); !ok) return std::unexpected(ok.error())

std::expected<void, ShellError> HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  state_.visible = true;
  return {};
}

std::expected<void, ShellError> HeadlessWindow::hide() {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  state_.visible = false;
  return {};
}

// Success means that the close is queued: until the next pump the window stays registered and goes
// on answering. The inner scope frees the mutex before the app is called.
std::expected<void, ShellError> HeadlessWindow::close() {
  {
    std::lock_guard lock(mutex_);
    TERVO_HEADLESS_CHECK();
  }
  auto app = app_.lock();
  if (!app) return std::unexpected(ShellError{"the event loop has ended"});
  app->close_window(config_.label);
  return {};
}

std::expected<void, ShellError> HeadlessWindow::set_focus() {
  {
    // Released before focus_window, which takes a snapshot of this same window and would deadlock
    // on the mutex. With the app gone the call succeeds and changes nothing.
    std::lock_guard lock(mutex_);
    TERVO_HEADLESS_CHECK();
  }
  if (auto app = app_.lock()) app->focus_window(*this);
  return {};
}

std::expected<bool, ShellError> HeadlessWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  return state_.visible;
}

std::expected<bool, ShellError> HeadlessWindow::is_focused() const {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  return state_.focused;
}

std::expected<void, ShellError> HeadlessWindow::set_always_on_top(bool on) {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  state_.always_on_top = on;
  return {};
}

std::expected<void, ShellError> HeadlessWindow::set_size(LogicalSize size) {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  state_.size = size;
  return {};
}

std::expected<void, ShellError> HeadlessWindow::set_position(LogicalPosition position) {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  state_.position = position;
  return {};
}

std::expected<PhysicalPosition, ShellError> HeadlessWindow::outer_position() const {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  // Halves round away from zero: at scale 1.5, x = 101 gives 151.5 and so 152, and x = -101 gives
  // -152.
  return PhysicalPosition{static_cast<std::int32_t>(std::lround(state_.position.x * scale_)),
                          static_cast<std::int32_t>(std::lround(state_.position.y * scale_))};
}

std::expected<PhysicalSize, ShellError> HeadlessWindow::inner_size() const {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(state_.size.width * scale_)),
                      static_cast<std::uint32_t>(std::lround(state_.size.height * scale_))};
}

std::expected<double, ShellError> HeadlessWindow::scale_factor() const {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  return scale_;
}

// The monitor is the one that holds the window's top left corner, even if most of the window lies
// on another. If none holds it the result is an empty optional, not an error.
std::expected<std::optional<Monitor>, ShellError> HeadlessWindow::current_monitor() const {
  // Locks and unlocks the window's mutex within the call, so it is free again when the app's
  // monitors are read.
  auto position = outer_position();
  if (!position) return std::unexpected(position.error());
  auto app = app_.lock();
  if (!app) return std::optional<Monitor>();
  for (const auto& m : app->monitors()) {
    // With monitors that overlap, the first in the list wins.
    if (contains(PhysicalRect{m.position, m.size}, *position)) return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}

std::expected<void, ShellError> HeadlessWindow::set_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  state_.theme = theme;
  return {};
}

std::expected<void, ShellError> HeadlessWindow::set_background_colour(Rgba colour) {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  state_.background_colour = colour;
  return {};
}

std::expected<void, ShellError> HeadlessWindow::start_dragging() {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  // Only counted; the position does not change.
  ++state_.drags;
  return {};
}

#undef TERVO_HEADLESS_CHECK

void HeadlessWindow::on_window_event(EventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

// Hands out a copy so that listeners run with the mutex free. One added during an event is first
// called for the next event.
std::vector<Window::EventListener> HeadlessWindow::listeners() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

HeadlessWindow::Snapshot HeadlessWindow::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// None lifts the failure. Operations refused in the meantime have left the state unchanged.
void HeadlessWindow::set_failure(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

// Skips check, so focus can move away from a window that is set to fail.
void HeadlessWindow::set_focused_flag(bool on) {
  std::lock_guard lock(mutex_);
  state_.focused = on;
}

// ------------------------------------------------------------ the registry

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) const { return headless_window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  // Windows come out sorted by label, not in the order of creation.
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

std::expected<std::shared_ptr<Window>, ShellError> HeadlessApp::create_window(const WindowConfig& config) {
  if (config.label.empty()) return std::unexpected(ShellError{"a window needs a label"});
  // Needs the app to be owned by a shared_ptr already. The window keeps only a weak pointer to it,
  // so app and window do not keep each other alive.
  auto self = std::static_pointer_cast<HeadlessApp>(shared_from_this());
  auto window = std::make_shared<HeadlessWindow>(self, config, options_.scale_factor);
  {
    std::lock_guard lock(mutex_);
    // A window whose close is queued but not yet pumped still holds its label and makes this fail.
    if (windows_.contains(config.label)) {
      return std::unexpected(ShellError{"a window with label `" + config.label + "` already exists"});
    }
    windows_.emplace(config.label, window);
  }
  // Done after the lock above is released, since focus_window takes the same mutex.
  if (config.visible && config.focused) focus_window(*window);
  return window;
}

// Makes the target the one focused window and reports only real changes: focusing the window that
// already has the focus posts nothing.
void HeadlessApp::focus_window(const HeadlessWindow& target) {
  std::vector<std::pair<std::shared_ptr<HeadlessWindow>, WindowEvent::Kind>> changes;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, w] : windows_) {
      const bool was = w->snapshot().focused;
      const bool now = w.get() == &target;
      if (was != now) {
        w->set_focused_flag(now);
        changes.emplace_back(w, now ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
      }
    }
  }
  // Focus lost is reported before focus gained, as a desktop does.
  std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
    // If "b" has the focus and "a" gets it, the map's order gives a Focused, b Unfocused; the sort
    // turns this into b Unfocused, a Focused.
    return a.second == WindowEvent::Kind::Unfocused && b.second == WindowEvent::Kind::Focused;
  });
  for (auto& [w, kind] : changes) deliver_window_event(w, kind);
}

void HeadlessApp::close_window(const std::string& label) {
  post([this, label] {
    std::shared_ptr<HeadlessWindow> window;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      // Two closes queued for one window find it once: the second task ends here, so Destroyed is
      // not reported twice.
      if (it == windows_.end()) return;
      // Keeps the window alive for the handlers below after the registry has let go of it.
      window = std::move(it->second);
      windows_.erase(it);
    }
    {
      std::lock_guard lock(window->mutex_);
      // Written directly instead of through hide(), which a set failure would refuse.
      window->state_.closed = true;
      window->state_.visible = false;
      window->state_.focused = false;
    }
    WindowEvent event{WindowEvent::Kind::Destroyed};
    // By now the window is out of the registry and both mutexes are free, so a handler may create
    // a new window with the same label.
    if (hooks_.on_window_event) hooks_.on_window_event(*this, *window, event);
    for (const auto& listener : window->listeners()) listener(*window, event);
  });
}

void HeadlessApp::deliver_window_event(const std::shared_ptr<HeadlessWindow>& window, WindowEvent::Kind kind) {
  // The task shares ownership of the window, so the event is still delivered if the window is
  // closed before its turn.
  post([this, window, kind] {
    WindowEvent event{kind};
    if (hooks_.on_window_event) hooks_.on_window_event(*this, *window, event);
    for (const auto& listener : window->listeners()) listener(*window, event);
  });
}

void HeadlessApp::window_event(std::string_view label, WindowEvent::Kind kind) {
  auto window = headless_window(label);
  // An unknown label is ignored without a sign to the test.
  if (!window) return;
  if (kind == WindowEvent::Kind::Focused) {
    focus_window(*window);
  } else if (kind == WindowEvent::Kind::Destroyed) {
    close_window(std::string(label));
  } else if (kind == WindowEvent::Kind::CloseRequested) {
    // The window manager's close: a window that hides on close is hidden
    // before its listeners hear of it, any other is destroyed after.
    if (window->config_.hides_on_close) {
      // Posted ahead of the event, so a listener for CloseRequested sees the window already
      // hidden. The focus flag is cleared with no Unfocused event.
      post([window] {
        (void)window->hide();
        window->set_focused_flag(false);
      });
      deliver_window_event(window, kind);
    } else {
      deliver_window_event(window, kind);
      // Queued second, so listeners get CloseRequested while the window is still registered, then
      // Destroyed.
      close_window(std::string(label));
    }
  } else {
    // The flag drops at once, the event follows on the next pump. No other window gains the focus.
    if (kind == WindowEvent::Kind::Unfocused) window->set_focused_flag(false);
    deliver_window_event(window, kind);
  }
}

void HeadlessApp::page_load(std::string_view label, PageLoadEvent::Kind kind, std::string url) {
  // The label is not checked against the registry, so the handler may hear of a page whose window
  // does not exist. The label is copied because the task outlives the call.
  post([this, event = PageLoadEvent{kind, std::string(label), std::move(url)}] {
    if (hooks_.on_page_load) hooks_.on_page_load(*this, event);
  });
}

}  // namespace tervo::shell::headless
