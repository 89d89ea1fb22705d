/*
 * Simulates a desktop shell in memory: windows, trays, panels, shortcuts and dialogs are plain
 * records, so calls change stored state and no real interface appears. HeadlessBuilder collects
 * hooks and hands them to a HeadlessApp; run() performs setup and reports Ready, and the caller
 * then drives the queued work with pump(), pump_until() or call(). Simulated input such as menu
 * clicks, window events and invocations is mostly posted to that queue, while dialog answers are
 * scripted ahead and outgoing effects are recorded for later reading. Hooks and handlers are
 * called with no mutex held, so they can call back into the app. shutdown() ends the queue and
 * releases windows, trays and handlers.
 */
#include "shell/headless/headless.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tervo::shell::headless {

namespace {

const char* plugin_name(Plugin::Kind kind) {
  switch (kind) {
    case Plugin::Kind::SingleInstance: return "plugin:single-instance";
    case Plugin::Kind::Dialog: return "plugin:dialog";
    case Plugin::Kind::Opener: return "plugin:opener";
    case Plugin::Kind::GlobalShortcut: return "plugin:global-shortcut";
    case Plugin::Kind::Updater: return "plugin:updater";
    case Plugin::Kind::Panel: return "plugin:panel";
  }
  // Reached only for a value outside the listed enumerators. The switch has no default label,
  // which lets compilers that check enum switches point out a kind added without a name.
  return "plugin:?";
}

// Left and top edges belong to the rectangle, right and bottom edges do not, so monitors placed
// side by side never both claim a point. With x = 0 and width 1920, p.x = 1919 is inside and 1920
// belongs to the neighbour. The sums are done in 64 bits because a 32-bit position plus an
// unsigned width could overflow.
bool contains(const PhysicalRect& r, PhysicalPosition p) {
  return p.x >= r.position.x && p.y >= r.position.y &&
         static_cast<std::int64_t>(p.x) < r.position.x + static_cast<std::int64_t>(r.size.width) &&
         static_cast<std::int64_t>(p.y) < r.position.y + static_cast<std::int64_t>(r.size.height);
}

}  // namespace

// ---------------------------------------------------------------- PendingCall

bool PendingCall::answered() const {
  std::lock_guard lock(mutex_);
  return answer_.has_value();
}

// Returns a copy taken under the lock, as the resolver may store the answer from another thread.
// Empty means that no answer has arrived yet.
std::optional<Answer> PendingCall::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

// A later answer replaces an earlier one, so the last one stored before a read is what the reader
// gets.
void PendingCall::set(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

// ------------------------------------------------------------- HeadlessWindow

HeadlessWindow::HeadlessWindow(std::weak_ptr<HeadlessApp> app, WindowConfig config, double scale_factor)
    : app_(std::move(app)), config_(std::move(config)), scale_(scale_factor) {
  // config_ stays as the window was created, while state_ holds the values that the setters
  // change. A window configured without a position starts at a default LogicalPosition.
  state_.config = config_;
  state_.visible = config_.visible;
  state_.always_on_top = config_.always_on_top;
  state_.size = config_.inner_size;
  state_.position = config_.position.value_or(LogicalPosition{});
}

// Reads failure_ and state_ without locking, so the caller must already hold mutex_. An injected
// failure is tested first and therefore hides the "is closed" error when both apply.
std::expected<void, ShellError> HeadlessWindow::check() const {
  if (failure_) return std::unexpected(ShellError{*failure_});
  if (state_.closed) return std::unexpected(ShellError{"window " + config_.label + " is closed"});
  return {};
}

// Returns from the enclosing method when check() fails. Use it after taking mutex_, and only in
// methods that return a std::expected with ShellError as its error type.
#define TERVO_HEADLESS_CHECK()    \
  if (auto ok = check(); !ok) \
    return std::unexpected(ok.error())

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

// Only queues the close. The window still counts as open, and its other methods still succeed,
// until a pump runs the task posted by close_window().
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

// The check sits in its own block so that mutex_ is free again before focus_window(), which locks
// this same mutex through snapshot() and set_focused_flag(). If the app is already gone, the call
// succeeds and changes nothing.
std::expected<void, ShellError> HeadlessWindow::set_focus() {
  {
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

// Converts the stored logical position to pixels. std::lround rounds halves away from zero: at
// scale 1.5, x = 101 gives 151.5 and becomes 152, and x = -101 becomes -152.
std::expected<PhysicalPosition, ShellError> HeadlessWindow::outer_position() const {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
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

// Picks the monitor that holds the window's top-left corner, however much of the window lies on
// another one. No lock is taken here because outer_position() locks and checks by itself. A corner
// outside all monitors, or an app that is gone, gives an empty optional and not an error.
std::expected<std::optional<Monitor>, ShellError> HeadlessWindow::current_monitor() const {
  auto position = outer_position();
  if (!position) return std::unexpected(position.error());
  auto app = app_.lock();
  if (!app) return std::optional<Monitor>();
  for (const auto& m : app->monitors()) {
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

std::expected<void, ShellError> HeadlessWindow::start_dragging() {
  std::lock_guard lock(mutex_);
  TERVO_HEADLESS_CHECK();
  // Dragging moves nothing; the count in the snapshot is the trace that a drag was asked for.
  ++state_.drags;
  return {};
}

#undef TERVO_HEADLESS_CHECK

void HeadlessWindow::on_window_event(EventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

// Returns a copy, so event delivery can walk the list unlocked and a listener may register another
// one meanwhile. The new listener is first called for the next event.
std::vector<Window::EventListener> HeadlessWindow::listeners() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

HeadlessWindow::Snapshot HeadlessWindow::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// While a message is set, every method that goes through check() returns it as its error; nullopt
// restores normal behaviour. snapshot() and listeners() do not check, so they keep working.
void HeadlessWindow::set_failure(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

// Changes the flag without check() and without an event. focus_window() calls it with the app's
// mutex_ held, so it must not call back into the app.
void HeadlessWindow::set_focused_flag(bool on) {
  std::lock_guard lock(mutex_);
  state_.focused = on;
}

// --------------------------------------------------------------- HeadlessTray

HeadlessTray::HeadlessTray(TrayConfig config) : id_(config.id), config_(std::move(config)) {}

std::expected<void, ShellError> HeadlessTray::set_icon(const std::string& png) {
  std::lock_guard lock(mutex_);
  config_.icon_png = png;
  return {};
}

std::expected<void, ShellError> HeadlessTray::set_icon_as_template(bool on) {
  std::lock_guard lock(mutex_);
  config_.icon_as_template = on;
  return {};
}

std::expected<void, ShellError> HeadlessTray::set_menu(const Menu& menu) {
  std::lock_guard lock(mutex_);
  config_.menu = menu;
  return {};
}

std::expected<void, ShellError> HeadlessTray::set_tooltip(const std::string& tooltip) {
  std::lock_guard lock(mutex_);
  config_.tooltip = tooltip;
  return {};
}

// Copies the whole configuration, handlers included, so the app can call a tray handler with the
// tray's mutex free. The handler may then change the same tray, for example through set_menu().
TrayConfig HeadlessTray::snapshot() const {
  std::lock_guard lock(mutex_);
  return config_;
}

// -------------------------------------------------------------------- plugins

class HeadlessApp::DialogsImpl final : public Dialogs {
 public:
  // Records the request before taking an answer, so a call that finds no scripted answer still
  // shows up in save_requests.
  std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) override {
    std::lock_guard lock(mutex);
    save_requests.push_back(request);
    return next(save_script);
  }
  std::optional<std::filesystem::path> pick_file(const OpenFileRequest& request) override {
    std::lock_guard lock(mutex);
    pick_requests.push_back(request);
    return next(pick_script);
  }
  void alert(const AlertRequest& request) override {
    std::lock_guard lock(mutex);
    alerts.push_back(request);
  }

  // Takes the oldest scripted answer; the caller must hold mutex. An empty script gives nullopt,
  // the same result as a scripted nullopt. After scripting "a.txt" and then nullopt, three calls
  // return "a.txt", nullopt and nullopt, the last because the queue has run out.
  static std::optional<std::filesystem::path> next(std::deque<std::optional<std::filesystem::path>>& script) {
    if (script.empty()) return std::nullopt;
    auto answer = std::move(script.front());
    script.pop_front();
    return answer;
  }

  // This and the fields below are public because HeadlessApp reaches them directly to add scripts
  // and read records. It has to lock this mutex whenever it does so.
  mutable std::mutex mutex;
  std::deque<std::optional<std::filesystem::path>> save_script;
  std::deque<std::optional<std::filesystem::path>> pick_script;
  std::vector<SaveFileRequest> save_requests;
  std::vector<OpenFileRequest> pick_requests;
  std::vector<AlertRequest> alerts;
};

class HeadlessApp::OpenerImpl final : public Opener {
 public:
  std::expected<void, ShellError> open_url(std::string_view url, std::optional<std::string>) override {
    return record("url:" + std::string(url));
  }
  std::expected<void, ShellError> open_path(const std::filesystem::path& path, std::optional<std::string>) override {
    return record("path:" + path.string());
  }
  std::expected<void, ShellError> reveal(const std::filesystem::path& path) override {
    return record("reveal:" + path.string());
  }
  // Shared end of the three open calls, whose prefix keeps the kind of target visible in one
  // ordered list, such as "url:" or "reveal:". With a failure set, the error is returned and
  // nothing is added to the list.
  std::expected<void, ShellError> record(std::string entry) {
    std::lock_guard lock(mutex);
    if (failure) return std::unexpected(ShellError{*failure});
    opened.push_back(std::move(entry));
    return {};
  }

  mutable std::mutex mutex;
  std::optional<std::string> failure;
  std::vector<std::string> opened;
};

class HeadlessApp::ShortcutsImpl final : public GlobalShortcuts {
 public:
  std::expected<void, ShellError> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override {
    std::lock_guard lock(mutex);
    std::string key(accelerator);
    if (key.empty()) return std::unexpected(ShellError{"empty accelerator"});
    // taken stands for accelerators held outside this app, handlers for those registered through
    // it. Both refuse with the same message, so the caller cannot tell the two cases apart. Keys
    // are compared as exact text, so a different spelling counts as a different shortcut.
    if (taken.contains(key)) return std::unexpected(ShellError{"HotKey already registered: " + key});
    if (handlers.contains(key)) return std::unexpected(ShellError{"HotKey already registered: " + key});
    handlers.emplace(std::move(key), std::move(handler));
    return {};
  }
  std::expected<void, ShellError> unregister(std::string_view accelerator) override {
    std::lock_guard lock(mutex);
    auto it = handlers.find(std::string(accelerator));
    if (it == handlers.end()) return std::unexpected(ShellError{"HotKey not registered: " + std::string(accelerator)});
    handlers.erase(it);
    return {};
  }
  bool is_registered(std::string_view accelerator) const override {
    std::lock_guard lock(mutex);
    // Looks at handlers alone, so an accelerator that is merely marked as taken is reported as not
    // registered.
    return handlers.contains(std::string(accelerator));
  }

  mutable std::mutex mutex;
  std::map<std::string, ShortcutHandler> handlers;
  std::set<std::string> taken;
};

// Wraps a window and adds state of its own. Showing and hiding go through to the window, while the
// key flag is kept here and is independent of the window's focused flag. Results of show and hide
// are dropped because the Panel methods return nothing.
class HeadlessPanel final : public Panel {
 public:
  HeadlessPanel(std::shared_ptr<Window> window, PanelClass panel_class)
      : window_(std::move(window)), label_(window_->label()), class_(panel_class) {}

  const std::string& label() const override { return label_; }
  PanelClass panel_class() const override { return class_; }
  void show() override { (void)window_->show(); }
  // Key status is given up even if the window reports an error. The window call comes before the
  // lock, so the panel's mutex is never held while the window's is taken.
  void hide() override {
    (void)window_->hide();
    std::lock_guard lock(mutex_);
    key_ = false;
  }
  void show_and_make_key() override {
    (void)window_->show();
    make_key();
  }
  void make_key() override {
    std::lock_guard lock(mutex_);
    key_ = true;
  }
  void resign_key() override {
    std::lock_guard lock(mutex_);
    key_ = false;
  }
  bool is_key() const override {
    std::lock_guard lock(mutex_);
    return key_;
  }
  // A window that is closed or has a failure set returns an error here, which counts as not
  // visible.
  bool is_visible() const override { return window_->is_visible().value_or(false); }
  std::expected<void, ShellError> set_style_mask(std::uint64_t mask) override {
    std::lock_guard lock(mutex_);
    style_mask_ = mask;
    return {};
  }
  void set_hides_on_deactivate(bool on) override {
    std::lock_guard lock(mutex_);
    hides_on_deactivate_ = on;
  }
  void set_collection_behaviour(std::uint64_t bits) override {
    std::lock_guard lock(mutex_);
    collection_behaviour_ = bits;
  }
  void round_chrome() override {
    std::lock_guard lock(mutex_);
    rounded_ = true;
  }
  const std::shared_ptr<Window>& window() const { return window_; }

 private:
  // Must stay declared before label_. Members are initialised in declaration order, and the
  // constructor reads window_->label() after moving its argument into window_.
  std::shared_ptr<Window> window_;
  const std::string label_;
  const PanelClass class_;
  mutable std::mutex mutex_;
  bool key_ = false;
  std::uint64_t style_mask_ = 0;
  bool hides_on_deactivate_ = true;
  std::uint64_t collection_behaviour_ = 0;
  bool rounded_ = false;
};

class HeadlessApp::PanelsImpl final : public Panels {
 public:
  explicit PanelsImpl(HeadlessApp& app) : app_(app) {}

  std::expected<std::shared_ptr<Panel>, ShellError> convert(Window& window, PanelClass panel_class) override {
    // The caller passes only a reference, so the owning pointer is looked up by label; the panel
    // needs it to keep the window alive. A window already removed from the app cannot be
    // converted.
    auto shared = app_.window(window.label());
    if (!shared) return std::unexpected(ShellError{"no window labelled " + window.label()});
    auto panel = std::make_shared<HeadlessPanel>(std::move(shared), panel_class);
    std::lock_guard lock(mutex_);
    // Converting the same label again replaces the stored panel. Anyone still holding the earlier
    // one keeps a working object that get() no longer returns.
    panels_[window.label()] = panel;
    return panel;
  }
  std::shared_ptr<Panel> get(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    auto it = panels_.find(label);
    return it == panels_.end() ? nullptr : it->second;
  }
  // Drops the panel entry and returns the window under that label. The result is null if there was
  // no panel, or if the window has since been removed from the app.
  std::shared_ptr<Window> to_window(const std::string& label) override {
    // Declared outside the locked block so that the panel, and possibly the last reference to its
    // window, is destroyed after mutex_ is released.
    std::shared_ptr<HeadlessPanel> panel;
    {
      std::lock_guard lock(mutex_);
      auto it = panels_.find(label);
      if (it == panels_.end()) return nullptr;
      panel = std::move(it->second);
      panels_.erase(it);
    }
    return app_.window(label);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    panels_.clear();
  }

 private:
  HeadlessApp& app_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HeadlessPanel>> panels_;
};

// ---------------------------------------------------------------- HeadlessApp

HeadlessApp::HeadlessApp(AppConfig config, Options options, Hooks hooks)
    : App(std::move(config)),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      main_thread_(std::this_thread::get_id()),
      monitors_(options_.monitors),
      dialogs_(std::make_unique<DialogsImpl>()),
      opener_(std::make_unique<OpenerImpl>()),
      shortcuts_(std::make_unique<ShortcutsImpl>()),
      panels_(std::make_unique<PanelsImpl>(*this)) {}

// Defined here, after the nested implementation classes, because std::unique_ptr needs the
// complete type to delete what it owns.
HeadlessApp::~HeadlessApp() = default;

// main_thread_ is first the constructing thread, then the thread that calls run().
bool HeadlessApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Queues a task for the next pump and may be called from any thread. Once the loop has ended the
// task is dropped and false is returned, so callers that owe someone an answer must look at the
// result.
bool HeadlessApp::post(std::function<void()> task) {
  std::lock_guard lock(loop_mutex_);
  if (loop_ended_) return false;
  tasks_.push_back(std::move(task));
  loop_cv_.notify_all();
  return true;
}

bool HeadlessApp::run_on_main_thread(std::function<void()> task) { return post(std::move(task)); }

// Runs tasks in order until the queue is empty and returns how many ran. Tasks posted by a running
// task are included: one task that posts a second gives 2. A task that keeps posting would keep
// this from returning.
std::size_t HeadlessApp::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(loop_mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with loop_mutex_ released, since post() takes that mutex and tasks often post more
    // work.
    task();
    ++ran;
  }
}

// Pumps, tests done() and then waits in slices of at most 5 ms. The test comes before the deadline
// check, so a zero timeout still allows one pump and one test. The timeout cannot interrupt a
// running task, because time is only checked between pumps.
bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(loop_mutex_);
    // Answers from other threads arrive without a task; look again every few ms.
    loop_cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                        [&] { return !tasks_.empty(); });
  }
}

void HeadlessApp::emit(std::string_view event, const json::Value& payload) {
  // No label means the event is addressed to all windows; emit_to() stores one. The label given to
  // emit_to() is not checked against the existing windows.
  EmittedEvent e{std::string(event), std::nullopt, payload};
  std::function<void(const EmittedEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    // The observer is copied under the lock and called after it, so it may call events() or
    // replace itself. It runs at once on the emitting thread and does not go through the queue.
    observer = observer_;
  }
  if (observer) observer(e);
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  EmittedEvent e{std::string(event), std::string(label), payload};
  std::function<void(const EmittedEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    observer = observer_;
  }
  if (observer) observer(e);
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) const { return headless_window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

// Labels must be non-empty and unique. On a duplicate the new window is discarded and the existing
// one stays untouched. Focus is requested only for a window that is both visible and focused in
// its configuration, and only after mutex_ is released, because focus_window() locks it again.
std::expected<std::shared_ptr<Window>, ShellError> HeadlessApp::create_window(const WindowConfig& config) {
  if (config.label.empty()) return std::unexpected(ShellError{"a window needs a label"});
  // shared_from_this() requires that the app is owned by a shared_ptr, as build() arranges. The
  // window stores it as a weak pointer, so app and windows do not keep each other alive.
  auto self = std::static_pointer_cast<HeadlessApp>(shared_from_this());
  auto window = std::make_shared<HeadlessWindow>(self, config, options_.scale_factor);
  {
    std::lock_guard lock(mutex_);
    if (windows_.contains(config.label)) {
      return std::unexpected(ShellError{"a window with label `" + config.label + "` already exists"});
    }
    windows_.emplace(config.label, window);
  }
  if (config.visible && config.focused) focus_window(*window);
  return window;
}

// Flags change immediately, while the events are posted. If A is focused and B is the target, A is
// reported Unfocused and then B Focused, even when the loop meets B first. Focusing the window
// that already has focus changes no flag and posts nothing.
void HeadlessApp::focus_window(const HeadlessWindow& target) {
  std::vector<std::pair<std::shared_ptr<HeadlessWindow>, WindowEvent::Kind>> changes;
  {
    // The app's mutex_ is held while each window's mutex is taken inside the loop. Window methods
    // must keep to this order and release their own mutex before calling into the app.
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
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& a, const auto& b) { return a.second == WindowEvent::Kind::Unfocused &&
                                                             b.second == WindowEvent::Kind::Focused; });
  for (auto& [w, kind] : changes) deliver_window_event(w, kind);
}

// The removal happens in a queued task, which finds the window by label when it runs. If two
// closes are queued, the second finds nothing and returns, so Destroyed is reported once.
void HeadlessApp::close_window(const std::string& label) {
  post([this, label] {
    std::shared_ptr<HeadlessWindow> window;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      // Moving the pointer out keeps the window alive for the handlers below while the map no
      // longer lists it. A handler that looks up the label gets null and may create a new window
      // under it.
      window = std::move(it->second);
      windows_.erase(it);
    }
    {
      std::lock_guard lock(window->mutex_);
      // From here on, methods that go through check() return an error on any reference still held.
      // The flags are set before the handlers run, so those already see a closed, hidden and
      // unfocused window.
      window->state_.closed = true;
      window->state_.visible = false;
      window->state_.focused = false;
    }
    WindowEvent event{WindowEvent::Kind::Destroyed};
    // The app-wide hook runs first, then the window's own listeners.
    if (hooks_.on_window_event) hooks_.on_window_event(*this, *window, event);
    for (const auto& listener : window->listeners()) listener(*window, event);
  });
}

void HeadlessApp::deliver_window_event(const std::shared_ptr<HeadlessWindow>& window, WindowEvent::Kind kind) {
  // The task holds the window by shared_ptr, so the event still arrives if the window is closed
  // and removed before the pump gets to it.
  post([this, window, kind] {
    WindowEvent event{kind};
    if (hooks_.on_window_event) hooks_.on_window_event(*this, *window, event);
    for (const auto& listener : window->listeners()) listener(*window, event);
  });
}

std::vector<Monitor> HeadlessApp::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> HeadlessApp::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return std::nullopt;
  // The first entry counts as primary, so the order given in the options or to set_monitors()
  // matters.
  return monitors_.front();
}

std::optional<PhysicalPosition> HeadlessApp::cursor_position() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

std::expected<void, ShellError> HeadlessApp::set_menu(const Menu& menu) {
  std::lock_guard lock(mutex_);
  menu_ = menu;
  return {};
}

std::expected<std::shared_ptr<Tray>, ShellError> HeadlessApp::create_tray(TrayConfig config) {
  if (config.id.empty()) return std::unexpected(ShellError{"a tray icon needs an id"});
  // config is moved into the tray here, so the duplicate check below has to read the id from the
  // tray.
  auto tray = std::make_shared<HeadlessTray>(std::move(config));
  std::lock_guard lock(mutex_);
  if (trays_.contains(tray->id())) return std::unexpected(ShellError{"a tray icon with id `" + tray->id() + "` exists"});
  trays_.emplace(tray->id(), tray);
  return tray;
}

std::shared_ptr<Tray> HeadlessApp::tray(std::string_view id) const { return headless_tray(id); }

std::shared_ptr<HeadlessTray> HeadlessApp::headless_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

namespace {
// Turns an unset folder option into an error text such as "no home folder". The path is returned
// as configured and is not looked up on disk.
std::expected<std::filesystem::path, ShellError> folder(const std::optional<std::filesystem::path>& p,
                                                        const char* what) {
  if (!p) return std::unexpected(ShellError{std::string("no ") + what + " folder"});
  return *p;
}
}  // namespace

std::expected<std::filesystem::path, ShellError> HeadlessApp::app_data_dir() const {
  return folder(options_.data_dir, "application data");
}
std::expected<std::filesystem::path, ShellError> HeadlessApp::app_log_dir() const {
  return folder(options_.log_dir, "log");
}
std::expected<std::filesystem::path, ShellError> HeadlessApp::home_dir() const {
  return folder(options_.home_dir, "home");
}

Dialogs& HeadlessApp::dialogs() { return *dialogs_; }
Opener& HeadlessApp::opener() { return *opener_; }
GlobalShortcuts& HeadlessApp::global_shortcuts() { return *shortcuts_; }
Panels& HeadlessApp::panels() { return *panels_; }

void HeadlessApp::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // Recorded even when the exit later has no effect, so repeated requests can be seen. Calling
    // with 3 and then 5 leaves exit_requests() as {3, 5} and exit_code() as 3.
    exit_requests_.push_back(code);
  }
  post([this, code] {
    RunEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      // An exit that has already completed makes later requests end here, so the run handler sees
      // one pair of exit events and the first code stands.
      if (exit_code_) return;
      handler = on_run_event_;
    }
    if (handler) handler(*this, RunEvent{RunEvent::Kind::ExitRequested, code});
    if (handler) handler(*this, RunEvent{RunEvent::Kind::Exit, std::nullopt});
    {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
    }
    std::lock_guard lock(loop_mutex_);
    // Set after both handlers, so they can still post work. pump() does not look at this flag, so
    // tasks already in the queue still run; only new posts are refused.
    loop_ended_ = true;
  });
}

void HeadlessApp::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
}

// Returns right after Ready and does not loop; queued work waits for a pump. If setup fails, its
// error is returned and Ready is not reported.
std::expected<void, ShellError> HeadlessApp::run(RunEventHandler on_run_event) {
  main_thread_ = std::this_thread::get_id();
  {
    std::lock_guard lock(mutex_);
    on_run_event_ = std::move(on_run_event);
  }
  if (hooks_.setup) {
    auto result = hooks_.setup(*this);
    if (!result) return std::unexpected(ShellError{"Failed to setup app: " + result.error()});
  }
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_run_event_;
  }
  if (handler) handler(*this, RunEvent{RunEvent::Kind::Ready, std::nullopt});
  return {};
}

// Queues a command call and returns at once. The returned object is filled when the handler
// resolves, which may be during the pump or later from another thread.
std::shared_ptr<PendingCall> HeadlessApp::invoke(std::string label, std::string command, InvokePayload payload) {
  auto call = std::make_shared<PendingCall>();
  // The queued task owns the app until it has run or shutdown() clears the queue.
  auto self = std::static_pointer_cast<HeadlessApp>(shared_from_this());
  const bool posted = post([self, call, label = std::move(label), command = std::move(command),
                            payload = std::move(payload)]() mutable {
    // The resolver holds the call strongly but the app weakly. A handler may keep it for a late
    // answer without keeping the app alive, and the answer is stored even if the app is gone.
    Resolver resolver([call, weak = std::weak_ptr<HeadlessApp>(self)](Answer answer) {
      call->set(std::move(answer));
      // Wake a pump that waits for this answer.
      if (auto app = weak.lock()) {
        std::lock_guard lock(app->loop_mutex_);
        app->loop_cv_.notify_all();
      }
    });
    // The window is looked up when the task runs, so it is null if it was closed meanwhile.
    // resolver and command are copied, not moved, because the rejection below needs both.
    Invocation invocation{label, self->window(label), command, std::move(payload), resolver};
    const bool known = self->hooks_.invoke_handler && self->hooks_.invoke_handler(*self, std::move(invocation));
    // A missing handler and a handler that returns false both mean an unknown command, which is
    // rejected at once. Returning true means that the handler will answer.
    if (!known) resolver.reject(json::Value(not_found_message(command)));
  });
  // Without this, a caller waiting on a loop that has ended would sit until its timeout.
  if (!posted) call->set(Answer{false, json::Value("the event loop has ended")});
  return call;
}

// Runs on the calling thread and executes everything queued, not just this command. An empty
// result means the timeout passed; an answer that comes later goes to a PendingCall that this
// function no longer reads.
std::optional<Answer> HeadlessApp::call(std::string label, std::string command, InvokePayload payload,
                                        std::chrono::milliseconds timeout) {
  auto pending = invoke(std::move(label), std::move(command), std::move(payload));
  pump_until([&] { return pending->answered(); }, timeout);
  return pending->answer();
}

std::vector<EmittedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> HeadlessApp::take_events() {
  std::lock_guard lock(mutex_);
  // Reading and clearing happen under one lock, so an event emitted at the same moment is either
  // returned now or kept for the next call.
  return std::exchange(events_, {});
}

void HeadlessApp::set_event_observer(std::function<void(const EmittedEvent&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::optional<Menu> HeadlessApp::app_menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::optional<ActivationPolicy> HeadlessApp::activation_policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

// Plays an event coming from the desktop. Focused and Destroyed take the same paths as set_focus()
// and close(), so other windows and the window map stay consistent. Unfocused clears the flag at
// once although its event is queued. Other kinds are only delivered, and an unknown label is
// ignored.
void HeadlessApp::window_event(std::string_view label, WindowEvent::Kind kind) {
  auto window = headless_window(label);
  if (!window) return;
  if (kind == WindowEvent::Kind::Focused) {
    focus_window(*window);
  } else if (kind == WindowEvent::Kind::Destroyed) {
    close_window(std::string(label));
  } else {
    if (kind == WindowEvent::Kind::Unfocused) window->set_focused_flag(false);
    deliver_window_event(window, kind);
  }
}

void HeadlessApp::page_load(std::string_view label, PageLoadEvent::Kind kind, std::string url) {
  post([this, event = PageLoadEvent{kind, std::string(label), std::move(url)}] {
    // The hook is tested when the task runs, not when it is posted. The label is passed on without
    // checking that such a window exists.
    if (hooks_.on_page_load) hooks_.on_page_load(*this, event);
  });
}

void HeadlessApp::menu_click(std::string id) {
  post([this, id = std::move(id)] {
    if (hooks_.on_menu_event) hooks_.on_menu_event(*this, MenuEvent{id});
  });
}

void HeadlessApp::tray_menu_click(std::string tray_id, std::string item_id) {
  post([this, tray_id = std::move(tray_id), item_id = std::move(item_id)] {
    // Looked up when the task runs, so handlers set on the tray in between are the ones used.
    auto tray = headless_tray(tray_id);
    if (!tray) return;
    auto config = tray->snapshot();
    if (config.on_menu_event) config.on_menu_event(*this, MenuEvent{item_id});
  });
}

void HeadlessApp::tray_icon_event(std::string tray_id, TrayIconEvent event) {
  post([this, tray_id = std::move(tray_id), event] {
    auto tray = headless_tray(tray_id);
    if (!tray) return;
    auto config = tray->snapshot();
    if (config.on_icon_event) config.on_icon_event(*this, event);
  });
}

// Returns false if the accelerator is not registered or the loop has ended. The handler is copied
// here, so it still runs if the shortcut is unregistered before the pump.
bool HeadlessApp::press_shortcut(std::string_view accelerator, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(shortcuts_->mutex);
    auto it = shortcuts_->handlers.find(std::string(accelerator));
    if (it == shortcuts_->handlers.end()) return false;
    handler = it->second;
  }
  return post([this, handler, accel = std::string(accelerator), state] { handler(*this, accel, state); });
}

// Calls each single-instance plugin that has a callback, directly on the calling thread and before
// returning.
void HeadlessApp::second_instance(std::vector<std::string> args, std::string cwd) {
  for (const auto& plugin : hooks_.plugins) {
    if (plugin.kind == Plugin::Kind::SingleInstance && plugin.on_second_instance) {
      // The guard calls back off the main thread; the callback posts what it needs.
      plugin.on_second_instance(*this, args, cwd);
    }
  }
}

// False means that the scheme has no handler or the loop has ended; on_response is then not
// called. With true, the response comes through the responder once the task has run, and possibly
// later.
bool HeadlessApp::uri_request(std::string scheme, UriRequest request, std::function<void(UriResponse)> on_response) {
  auto it = hooks_.uri_schemes.find(scheme);
  if (it == hooks_.uri_schemes.end()) return false;
  return post([this, handler = it->second, request = std::move(request), on_response = std::move(on_response)] {
    handler(*this, request, UriResponder(on_response));
  });
}

void HeadlessApp::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessApp::set_cursor(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

// Affects future registrations only; a handler already registered for the accelerator stays and
// can still be pressed.
void HeadlessApp::set_shortcut_taken(std::string accelerator, bool taken) {
  std::lock_guard lock(shortcuts_->mutex);
  if (taken) {
    shortcuts_->taken.insert(std::move(accelerator));
  } else {
    shortcuts_->taken.erase(accelerator);
  }
}

// Answers are used in the order they were added, one for each save dialog. nullopt plays a dialog
// that returns no path.
void HeadlessApp::script_save_file(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(dialogs_->mutex);
  dialogs_->save_script.push_back(std::move(answer));
}

void HeadlessApp::script_pick_file(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(dialogs_->mutex);
  dialogs_->pick_script.push_back(std::move(answer));
}

std::vector<SaveFileRequest> HeadlessApp::save_requests() const {
  std::lock_guard lock(dialogs_->mutex);
  return dialogs_->save_requests;
}

std::vector<OpenFileRequest> HeadlessApp::pick_requests() const {
  std::lock_guard lock(dialogs_->mutex);
  return dialogs_->pick_requests;
}

std::vector<AlertRequest> HeadlessApp::alerts() const {
  std::lock_guard lock(dialogs_->mutex);
  return dialogs_->alerts;
}

std::vector<std::string> HeadlessApp::opened() const {
  std::lock_guard lock(opener_->mutex);
  return opener_->opened;
}

void HeadlessApp::set_opener_failure(std::optional<std::string> message) {
  std::lock_guard lock(opener_->mutex);
  opener_->failure = std::move(message);
}

std::vector<std::string> HeadlessApp::registered_shortcuts() const {
  std::lock_guard lock(shortcuts_->mutex);
  std::vector<std::string> out;
  // Lists the accelerators in key order, not in order of registration, and leaves out those that
  // are only marked as taken.
  for (const auto& [accel, handler] : shortcuts_->handlers) out.push_back(accel);
  return out;
}

// Empty until the exit task has run; a call to request_exit() alone does not set it.
std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<int> HeadlessApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

// Releases what the app holds and refuses new tasks. Queued tasks are dropped without running, so
// calls waiting in them stay unanswered. Recorded events, dialogs, opened targets and exit data
// are left in place and can still be read.
void HeadlessApp::shutdown() {
  {
    std::lock_guard lock(loop_mutex_);
    // Done first, so that nothing can be queued while the rest is taken apart.
    loop_ended_ = true;
    tasks_.clear();
  }
  // Panels own their windows, so clearing the window map alone would not free a converted window.
  panels_->clear();
  decltype(windows_) windows;
  decltype(trays_) trays;
  {
    std::lock_guard lock(mutex_);
    // Swapping into locals delays destruction until the function returns, when mutex_ is no longer
    // held. Destroying a window or tray also destroys its handlers, whose captures may run code of
    // their own.
    windows.swap(windows_);
    trays.swap(trays_);
    on_run_event_ = nullptr;
    observer_ = nullptr;
  }
  {
    std::lock_guard lock(shortcuts_->mutex);
    shortcuts_->handlers.clear();
  }
  state().clear();
  // Hooks may capture the app's own handle, and such a cycle would keep the app alive until they
  // are dropped.
  hooks_ = {};
}

// ------------------------------------------------------------ HeadlessBuilder

Builder& HeadlessBuilder::plugin(Plugin plugin) {
  // Written before the plugin is moved from. registrations_ keeps the order of builder calls,
  // whatever their kind. Plugins add up, while for the single hooks below a repeated call replaces
  // the handler but leaves two entries here.
  registrations_.emplace_back(plugin_name(plugin.kind));
  hooks_.plugins.push_back(std::move(plugin));
  return *this;
}

Builder& HeadlessBuilder::on_menu_event(MenuEventHandler handler) {
  registrations_.emplace_back("menu-event");
  hooks_.on_menu_event = std::move(handler);
  return *this;
}

Builder& HeadlessBuilder::setup(SetupHook hook) {
  registrations_.emplace_back("setup");
  hooks_.setup = std::move(hook);
  return *this;
}

Builder& HeadlessBuilder::on_window_event(WindowEventHandler handler) {
  registrations_.emplace_back("window-event");
  hooks_.on_window_event = std::move(handler);
  return *this;
}

Builder& HeadlessBuilder::on_page_load(PageLoadHandler handler) {
  registrations_.emplace_back("page-load");
  hooks_.on_page_load = std::move(handler);
  return *this;
}

Builder& HeadlessBuilder::register_asynchronous_uri_scheme_protocol(std::string scheme, UriSchemeHandler handler) {
  // Builds the entry before scheme is moved into the map below. Registering a scheme again
  // replaces its handler.
  registrations_.push_back("uri-scheme:" + scheme);
  hooks_.uri_schemes[std::move(scheme)] = std::move(handler);
  return *this;
}

Builder& HeadlessBuilder::invoke_handler(InvokeHandler handler) {
  registrations_.emplace_back("invoke-handler");
  hooks_.invoke_handler = std::move(handler);
  return *this;
}

std::expected<AppHandle, ShellError> HeadlessBuilder::build(AppConfig config) {
  // options_ is copied but the hooks are moved out, so a second build() gives an app without the
  // hooks registered for the first. The builder also keeps a reference to the app it built last.
  app_ = std::make_shared<HeadlessApp>(std::move(config), options_, std::move(hooks_));
  // A moved-from object has unspecified contents; this puts the builder back into a known empty
  // state.
  hooks_ = {};
  return app_;
}

}  // namespace tervo::shell::headless
