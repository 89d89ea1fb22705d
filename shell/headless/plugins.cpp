// The headless plugins: dialogs answered from a script, the recording opener,
// global shortcuts a test presses, the single-instance hand-off and the panels.
#include "shell/headless/headless.h"
#include "shell/headless/internal.h"

namespace tervo::shell::headless {

// Backs the plugin interfaces with in-memory records, so a test scripts what the core will be told
// and later reads what the core asked for. Dialogs, opener and shortcuts each keep their data
// behind their own mutex, which the test-side methods of HeadlessApp lock directly. Calls into the
// core's shortcut and layout handlers are copied out under the lock and posted to the event loop,
// so they run on a later pump with no lock held. Panels wrap a window from the app's registry:
// visibility is forwarded to the window, while the key flag and the settings live in the panel.
const char* plugin_name(Plugin::Kind kind) {
  switch (kind) {
    case Plugin::Kind::SingleInstance:
      return "plugin:single-instance";
    case Plugin::Kind::Dialog:
      return "plugin:dialog";
    case Plugin::Kind::Opener:
      return "plugin:opener";
    case Plugin::Kind::GlobalShortcut:
      return "plugin:global-shortcut";
    case Plugin::Kind::Updater:
      return "plugin:updater";
    case Plugin::Kind::Panel:
      return "plugin:panel";
  }
  // Reached only by a value outside the cases above; with no default label, a compiler can warn
  // when a new kind lacks a case.
  return "plugin:?";
}

Dialogs& HeadlessApp::dialogs() { return *dialogs_; }
Opener& HeadlessApp::opener() { return *opener_; }
GlobalShortcuts& HeadlessApp::global_shortcuts() { return *shortcuts_; }
Panels& HeadlessApp::panels() { return *panels_; }

// -------------------------------------------------------------------- dialogs

namespace {

// Takes the next scripted answer; the caller must hold the dialogs' mutex. A scripted none and an
// exhausted script look the same to the caller: a script of {a, none} yields a, then none, and
// none from then on.
template <class T>
std::optional<T> next(std::deque<std::optional<T>>& script) {
  if (script.empty()) return std::nullopt;
  // Moved out before the pop, which destroys the front element.
  auto answer = std::move(script.front());
  script.pop_front();
  return answer;
}

}  // namespace

// The request is recorded even when the answer is none. Recording and taking the answer share one
// lock, so the n-th request pairs with the n-th answer also when several threads ask.
std::optional<std::filesystem::path> HeadlessApp::DialogsImpl::save_file(const SaveFileRequest& request) {
  std::lock_guard lock(mutex);
  save_requests.push_back(request);
  return next(save_script);
}

// Has a script of its own: an answer queued for save_file is not used up here.
std::optional<std::filesystem::path> HeadlessApp::DialogsImpl::pick_file(const OpenFileRequest& request) {
  std::lock_guard lock(mutex);
  pick_requests.push_back(request);
  return next(pick_script);
}

std::optional<PickedApplication> HeadlessApp::DialogsImpl::pick_application(const ApplicationRequest& request) {
  std::lock_guard lock(mutex);
  application_requests.push_back(request);
  return next(application_script);
}

// An alert has no answer, so there is no script to take from and the call returns at once.
void HeadlessApp::DialogsImpl::alert(const AlertRequest& request) {
  std::lock_guard lock(mutex);
  alerts.push_back(request);
}

// Queues behind the answers not yet used. Passing none scripts a cancel at that place in the
// order, which lets a test cancel once and then accept.
void HeadlessApp::script_save_file(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(dialogs_->mutex);
  dialogs_->save_script.push_back(std::move(answer));
}

void HeadlessApp::script_pick_file(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(dialogs_->mutex);
  dialogs_->pick_script.push_back(std::move(answer));
}

void HeadlessApp::script_pick_application(std::optional<PickedApplication> answer) {
  std::lock_guard lock(dialogs_->mutex);
  dialogs_->application_script.push_back(std::move(answer));
}

// Returns a copy made under the lock, so the test can walk it while other threads go on asking.
std::vector<ApplicationRequest> HeadlessApp::application_requests() const {
  std::lock_guard lock(dialogs_->mutex);
  return dialogs_->application_requests;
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

// --------------------------------------------------------------------- opener

std::expected<void, ShellError> HeadlessApp::OpenerImpl::open_url(std::string_view url, std::optional<std::string>) {
  return record("url:" + std::string(url));
}

// The application to open with is not part of the entry, so the same path opened with two
// applications gives two equal entries.
std::expected<void, ShellError> HeadlessApp::OpenerImpl::open_path(const std::filesystem::path& path,
                                                                   std::optional<std::string>) {
  return record("path:" + path.string());
}

std::expected<void, ShellError> HeadlessApp::OpenerImpl::reveal(const std::filesystem::path& path) {
  return record("reveal:" + path.string());
}

// The single way into the record for all three calls, so that a set failure stops each of them
// alike.
std::expected<void, ShellError> HeadlessApp::OpenerImpl::record(std::string entry) {
  std::lock_guard lock(mutex);
  // The text is copied, not moved: the failure stays set and meets the following calls too, until
  // set_opener_failure clears it.
  if (failure) return std::unexpected(ShellError{*failure});
  opened.push_back(std::move(entry));
  return {};
}

std::vector<std::string> HeadlessApp::opened() const {
  std::lock_guard lock(opener_->mutex);
  return opener_->opened;
}

// None clears the failure; entries recorded earlier are kept either way.
void HeadlessApp::set_opener_failure(std::optional<std::string> message) {
  std::lock_guard lock(opener_->mutex);
  opener_->failure = std::move(message);
}

// ------------------------------------------------------------------ shortcuts

std::expected<void, ShellError> HeadlessApp::ShortcutsImpl::register_shortcut(std::string_view accelerator,
                                                                              ShortcutHandler handler) {
  std::lock_guard lock(mutex);
  // Accelerators are compared as exact text, with no normalising: "Ctrl+A" and "ctrl+a" are two
  // different keys here.
  std::string key(accelerator);
  if (key.empty()) return std::unexpected(ShellError{"empty accelerator"});
  if (taken.contains(key)) return std::unexpected(ShellError{"HotKey already registered: " + key});
  // A second registration fails and leaves the first handler in place. The message equals the one
  // for a taken key, so the caller cannot tell the two cases apart.
  if (handlers.contains(key)) return std::unexpected(ShellError{"HotKey already registered: " + key});
  handlers.emplace(std::move(key), std::move(handler));
  return {};
}

// Unregistering what is not held is an error. A press posted before this call still reaches the
// handler, because its task carries a copy.
std::expected<void, ShellError> HeadlessApp::ShortcutsImpl::unregister(std::string_view accelerator) {
  std::lock_guard lock(mutex);
  auto it = handlers.find(std::string(accelerator));
  if (it == handlers.end()) return std::unexpected(ShellError{"HotKey not registered: " + std::string(accelerator)});
  handlers.erase(it);
  return {};
}

bool HeadlessApp::ShortcutsImpl::is_registered(std::string_view accelerator) const {
  std::lock_guard lock(mutex);
  return handlers.contains(std::string(accelerator));
}

// There is one slot: a later handler replaces the earlier one, and an empty one makes
// change_keyboard_layout return false.
void HeadlessApp::ShortcutsImpl::on_layout_changed(KeyboardLayoutHandler handler) {
  std::lock_guard lock(mutex);
  layout_handler = std::move(handler);
}

bool HeadlessApp::change_keyboard_layout() {
  // Copied under the lock and called without it: a handler that registers shortcuts again locks
  // the same mutex, which is not recursive.
  KeyboardLayoutHandler handler;
  {
    std::lock_guard lock(shortcuts_->mutex);
    handler = shortcuts_->layout_handler;
  }
  if (!handler) return false;
  return post([this, handler] { handler(*this); });
}

// The handler is looked up at the time of the press, not when the task runs, so the result tells
// at once whether the accelerator was held.
bool HeadlessApp::press_shortcut(std::string_view accelerator, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(shortcuts_->mutex);
    auto it = shortcuts_->handlers.find(std::string(accelerator));
    if (it == shortcuts_->handlers.end()) return false;
    handler = it->second;
  }
  // The accelerator is copied into a string because the caller's view may be gone by the time of
  // the pump.
  return post([this, handler, accel = std::string(accelerator), state] { handler(*this, accel, state); });
}

// Affects later registrations only: a handler that already holds the accelerator keeps it and can
// still be pressed.
void HeadlessApp::set_shortcut_taken(std::string accelerator, bool taken) {
  std::lock_guard lock(shortcuts_->mutex);
  if (taken) {
    shortcuts_->taken.insert(std::move(accelerator));
  } else {
    shortcuts_->taken.erase(accelerator);
  }
}

std::vector<std::string> HeadlessApp::registered_shortcuts() const {
  std::lock_guard lock(shortcuts_->mutex);
  std::vector<std::string> out;
  // The order is that of the map's keys, sorted by text, not the order of registration.
  for (const auto& [accel, handler] : shortcuts_->handlers) out.push_back(accel);
  return out;
}

// ------------------------------------------------------------ single instance

void HeadlessApp::second_instance(std::vector<std::string> args, std::string cwd) {
  for (const auto& plugin : hooks_.plugins) {
    // A plugin without a callback is passed over. The arguments are handed on without a move,
    // since more than one plugin may match.
    if (plugin.kind == Plugin::Kind::SingleInstance && plugin.on_second_instance) {
      // The guard calls back off the main thread; the callback posts what it needs.
      plugin.on_second_instance(*this, args, cwd);
    }
  }
}

// --------------------------------------------------------------------- panels

HeadlessPanel::HeadlessPanel(std::shared_ptr<Window> window, PanelClass panel_class)
    : window_(std::move(window)), label_(window_->label()), class_(panel_class) {}

// The interface returns nothing, so a window that refuses, being closed or set to fail, is seen
// only through is_visible.
void HeadlessPanel::show() { (void)window_->show(); }

// A hidden panel does not keep the key flag. The window locks its own mutex and is called before
// this one is taken, so the two are not nested.
void HeadlessPanel::hide() {
  (void)window_->hide();
  std::lock_guard lock(mutex_);
  key_ = false;
}

void HeadlessPanel::show_and_make_key() {
  (void)window_->show();
  // Takes the mutex itself, so this method must not hold it.
  make_key();
}

// Sets this panel's flag alone; the window's focused state and the flags of other panels stay as
// they are.
void HeadlessPanel::make_key() {
  std::lock_guard lock(mutex_);
  key_ = true;
}

void HeadlessPanel::resign_key() {
  std::lock_guard lock(mutex_);
  key_ = false;
}

bool HeadlessPanel::is_key() const {
  std::lock_guard lock(mutex_);
  return key_;
}

// A window that answers with an error, such as a closed one, counts as not visible.
bool HeadlessPanel::is_visible() const { return window_->is_visible().value_or(false); }

// The bits are stored as given for panel_snapshot and have no effect on the window.
std::expected<void, ShellError> HeadlessPanel::set_style_mask(std::uint64_t mask) {
  std::lock_guard lock(mutex_);
  state_.style_mask = mask;
  return {};
}

void HeadlessPanel::set_hides_on_deactivate(bool on) {
  std::lock_guard lock(mutex_);
  state_.hides_on_deactivate = on;
}

void HeadlessPanel::set_collection_behaviour(std::uint64_t bits) {
  std::lock_guard lock(mutex_);
  state_.collection_behaviour = bits;
}

void HeadlessPanel::round_chrome() {
  std::lock_guard lock(mutex_);
  state_.rounded_chrome = true;
}

common::PanelState HeadlessPanel::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::expected<std::shared_ptr<Panel>, ShellError> HeadlessApp::PanelsImpl::convert(Window& window,
                                                                                   PanelClass panel_class) {
  // The panel needs shared ownership but gets only a reference, so the owner is looked up by
  // label. A window already gone from the registry is therefore an error.
  auto shared = app_.window(window.label());
  if (!shared) return std::unexpected(ShellError{"no window labelled " + window.label()});
  auto panel = std::make_shared<HeadlessPanel>(std::move(shared), panel_class);
  registry_.put(panel);
  return panel;
}

std::shared_ptr<Panel> HeadlessApp::PanelsImpl::get(const std::string& label) const { return registry_.get(label); }

std::shared_ptr<Window> HeadlessApp::PanelsImpl::to_window(const std::string& label) {
  // Taking the entry out ends the panel while the window stays. Null means either that the label
  // had no panel or, from the next line, that its window is gone.
  if (!registry_.take(label)) return nullptr;
  return app_.window(label);
}

std::optional<HeadlessApp::PanelSnapshot> HeadlessApp::panel_snapshot(std::string_view label) const {
  auto panel = panels_->find(label);
  if (!panel) return std::nullopt;
  // The settings and flags are read under separate locks, so a change made by another thread
  // meanwhile may show in only some of them.
  return PanelSnapshot{panel->panel_class(), panel->state(), panel->is_key(), panel->is_visible()};
}

}  // namespace tervo::shell::headless
