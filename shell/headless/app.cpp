// The headless application: its event loop driven by the main thread, the
// run events, the environment a test sets, the paths, and the builder.
#include <algorithm>

#include "shell/headless/headless.h"
#include "shell/headless/internal.h"

namespace tervo::shell::headless {

namespace {

// The first sleep of a waiting pump before it looks at its condition again
// when nothing it is told about happened; doubled on each quiet look, up to
// Options::recheck.
constexpr std::chrono::steady_clock::duration kFirstRecheck = std::chrono::microseconds(100);

}  // namespace

// Takes the constructing thread as the main one until run says otherwise. The monitors are copied
// from options_, not from the moved-from parameter, so options_ must be declared before monitors_.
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

HeadlessApp::~HeadlessApp() = default;

// ------------------------------------------------------------------ the loop

bool HeadlessApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Returns false once the loop has ended, and the task is then dropped without running. The count
// goes up under the lock, so a pump about to sleep cannot miss it.
bool HeadlessApp::post(std::function<void()> task) {
  std::lock_guard lock(loop_mutex_);
  if (loop_ended_) return false;
  tasks_.push_back(std::move(task));
  ++wakes_;
  loop_cv_.notify_all();
  return true;
}

void HeadlessApp::wake() {
  std::lock_guard lock(loop_mutex_);
  ++wakes_;
  loop_cv_.notify_all();
}

bool HeadlessApp::run_on_main_thread(std::function<void()> task) { return post(std::move(task)); }

// Runs tasks on the calling thread until the queue is empty, including those added by the tasks
// themselves, and returns how many ran. It does not look at loop_ended_, so tasks queued before
// the end still run.
std::size_t HeadlessApp::pump() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      // The lock covers only the taking of a task; held during the call, it would deadlock a task
      // that posts another.
      std::lock_guard lock(loop_mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

// Runs the queue at least once and checks the condition before the deadline, so a zero timeout
// still gives one full try. It runs tasks itself and so belongs on the main thread.
bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  const std::optional<Clock::duration> longest = options_.recheck;
  Clock::duration sleep = longest ? std::min(kFirstRecheck, *longest) : Clock::duration::zero();
  for (;;) {
    // Whatever is posted, answered or emitted from here on ends the wait below.
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(loop_mutex_);
      seen = wakes_;
    }
    pump();
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // With a recheck limit the wait also ends after a short sleep, for conditions that change
    // without a wake. Without one, only a wake or the deadline ends it.
    const auto until = longest ? std::min(deadline, now + sleep) : deadline;
    std::unique_lock lock(loop_mutex_);
    const bool woken = loop_cv_.wait_until(lock, until, [&] { return wakes_ != seen; });
    // Quiet looks double the sleep: 100, 200, 400 microseconds and so on up to the limit. A wake
    // sets it back to the start, as more may follow soon.
    if (longest) sleep = woken ? std::min(kFirstRecheck, *longest) : std::min(sleep * 2, *longest);
  }
}

// Does not loop: it returns after the Ready event, and tasks posted meanwhile wait for a pump. If
// setup fails, Ready is not sent.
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
    // The handler is copied under the lock and called without it, so it may call methods that take
    // mutex_ themselves.
    std::lock_guard lock(mutex_);
    handler = on_run_event_;
  }
  if (handler) handler(*this, RunEvent{RunEvent::Kind::Ready, std::nullopt});
  return {};
}

// The code is recorded at once on the calling thread, while the events wait for a pump. After
// request_exit(0) and request_exit(3), exit_requests gives both, but the first task sets the exit
// code to 0 and the second sends nothing.
void HeadlessApp::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
  }
  post([this, code] {
    RunEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (exit_code_) return;
      handler = on_run_event_;
    }
    if (handler) handler(*this, RunEvent{RunEvent::Kind::ExitRequested, code});
    if (handler) handler(*this, RunEvent{RunEvent::Kind::Exit, std::nullopt});
    {
      // Set after both events, so a handler that asks for exit_code during them still gets none.
      std::lock_guard lock(mutex_);
      exit_code_ = code;
    }
    // Ends the loop last: tasks posted by the handlers above are still accepted, and the same pump
    // runs them.
    std::lock_guard lock(loop_mutex_);
    loop_ended_ = true;
  });
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<int> HeadlessApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

void HeadlessApp::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
}

std::optional<ActivationPolicy> HeadlessApp::activation_policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

// Closes the queue first, so that nothing new can be posted while the rest is taken down, and
// drops waiting tasks without running them.
void HeadlessApp::shutdown() {
  {
    std::lock_guard lock(loop_mutex_);
    loop_ended_ = true;
    tasks_.clear();
  }
  panels_->clear();
  // Windows and trays are swapped out under the lock and released when the function returns. Their
  // destructors thus run without mutex_ held and may call back into the app.
  decltype(windows_) windows;
  decltype(trays_) trays;
  {
    std::lock_guard lock(mutex_);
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
  hooks_ = {};
}

// ---------------------------------------------------- monitors and the cursor

std::vector<Monitor> HeadlessApp::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> HeadlessApp::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

std::optional<PhysicalPosition> HeadlessApp::cursor_position() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void HeadlessApp::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessApp::set_cursor(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

// ---------------------------------------------------------------------- paths

namespace {

// Turns a folder left unset in the options into an error naming it, such as "no log folder".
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

// -------------------------------------------------------------------- builder

Builder& HeadlessBuilder::plugin(Plugin plugin) {
  // The name is noted before the plugin is moved away. registrations_ keeps the order of the
  // builder calls.
  registrations_.emplace_back(plugin_name(plugin.kind));
  hooks_.plugins.push_back(std::move(plugin));
  return *this;
}

Builder& HeadlessBuilder::on_menu_event(MenuEventHandler handler) {
  registrations_.emplace_back("menu-event");
  // A second call replaces the handler, though both calls stay in registrations_. The other single
  // hooks below work the same way.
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
  // The entry is built before scheme is moved into the map, and reads "uri-scheme:demo" for a
  // scheme named demo. Registering a scheme again replaces its handler.
  registrations_.push_back("uri-scheme:" + scheme);
  hooks_.uri_schemes[std::move(scheme)] = std::move(handler);
  return *this;
}

Builder& HeadlessBuilder::invoke_handler(InvokeHandler handler) {
  registrations_.emplace_back("invoke-handler");
  hooks_.invoke_handler = std::move(handler);
  return *this;
}

// The hooks move into the app while the options are copied. A second build without new
// registrations therefore gives an app with the same options but no handlers.
std::expected<AppHandle, ShellError> HeadlessBuilder::build(AppConfig config) {
  app_ = std::make_shared<HeadlessApp>(std::move(config), options_, std::move(hooks_));
  hooks_ = {};
  return app_;
}

}  // namespace tervo::shell::headless
