/*
 * Runs the GTK application: its main loop, windows, pages, calls from pages, menus, trays,
 * monitors and folders, and the builder that puts it together. Work from other threads enters
 * through MainQueue, whose tasks run in order on the main loop; events and answers to pages take
 * the same way. mutex_ guards the maps of windows and trays and the exit code. GTK is started on
 * first need by ensure_started, and the web context later still. Ending happens once: it reports
 * the exit events, stores the code, closes the queue and quits the loop.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>

#include "base/log.h"
#include "shell/gtk/accelerator.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/display_watch.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/page_uri.h"

namespace tervo::shell::gtk {

namespace fs = std::filesystem;

namespace {
// A registered scheme of the program and the application that serves it.
struct SchemeRoute {
  GtkAppImpl* app;
  // The key into the hooks' scheme handlers, looked up afresh for each request.
  std::string scheme;
};
}  // namespace

// ------------------------------------------------------------------ MainQueue

bool MainQueue::post(std::function<void()> task) {
  // Becomes true for the one post that finds no source waiting: three posts in a row attach one
  // source, and its single drain runs all three tasks.
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    // Once end() has run nothing is accepted any more, and the caller learns it from the false.
    if (ended_) return false;
    tasks_.push_back(std::move(task));
    schedule = !std::exchange(scheduled_, true);
  }
  if (schedule) {
    // An idle source at default priority, attached from any thread: the loop
    // wakes and drains the queue in order.
    GSource* source = g_idle_source_new();
    // At the usual idle priority the tasks would have to wait until GTK had no input or drawing
    // left to handle.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source holds a reference of its own, so the queue outlives it even if the application
    // goes first. The function given with the callback deletes this holder when the source is
    // destroyed.
    auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
    g_source_set_callback(source, &MainQueue::drain, keep,
                          [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    g_source_attach(source, nullptr);
    // The main context keeps its own reference from the attach, so the one from creation is given
    // back.
    g_source_unref(source);
  }
  return true;
}

// Takes the whole batch in one locked step and runs it with the mutex free, so a task may post
// again. scheduled_ falls in that same step: a post made while the batch runs attaches a new
// source and is not lost. Tasks already taken still run if one of them calls end().
gboolean MainQueue::drain(gpointer data) {
  auto& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(self.mutex_);
    tasks.swap(self.tasks_);
    self.scheduled_ = false;
  }
  for (auto& task : tasks) task();
  // One source serves one batch; the next post makes another.
  return G_SOURCE_REMOVE;
}

// Waiting tasks are dropped without being run. A second call changes nothing.
void MainQueue::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  tasks_.clear();
}

bool MainQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

// ----------------------------------------------------------------- GtkAppImpl

GtkAppImpl::GtkAppImpl(AppConfig config, Options options, Hooks hooks)
    : GtkApp(std::move(config)),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      main_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<MainQueue>()),
      dialogs_(make_dialogs(*this)),
      opener_(make_opener()),
      shortcuts_(make_global_shortcuts(*this)),
      panels_(make_panels(*this)) {}

GtkAppImpl::~GtkAppImpl() {
  unwatch_display();
  // The sources carry a raw pointer to this object and must not fire after it. The exchange
  // empties the list, so sources already removed by shutdown() are not removed again.
  for (guint source : std::exchange(signal_sources_, {})) g_source_remove(source);
  instance_.reset();
  queue_->end();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  // The web context and the application live as long as the process: web
  // views that GTK has not finalised yet still point at the context.
}

// The main thread is the one that built the object until start() runs, and from then on the one
// that called start().
bool GtkAppImpl::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Queues even when called on the main thread, so the task never runs inside this call; false means
// that the queue has ended.
bool GtkAppImpl::run_on_main_thread(std::function<void()> task) { return queue_->post(std::move(task)); }

// Must come before the first web process, which takes its environment from this one. It acts once
// per process, whichever caller is first, and the FALSE keeps a value that the environment already
// holds.
void prepare_process_environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The pages are small documents, painted by the CPU straight into their
    // windows: the web process then runs no GL compositor (no Skia GPU
    // workers, no GL buffers: tens of MiB, more on a software renderer), a
    // page that animates a dot no longer re-composites the window for every
    // frame, and a window's first frame needs nothing set up. The web
    // processes inherit it.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    keep_gl_out_of_this_process();
  });
}

// Cheap to call again, so each entry point that needs GTK calls it. When the display cannot be
// opened started_ stays false, and a later call tries again.
std::expected<void, ShellError> GtkAppImpl::ensure_started() {
  if (started_) return {};
  // Done in main already when the program runs; for tests and tools here.
  prepare_process_environment();
  // The checking form returns false without a display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(ShellError{"cannot open the display"});
  // GApplication's own single-instance handling is switched off; the guard taken in the builder
  // does that work.
  application_ = gtk_application_new(config().identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  // Not fatal: the failure is logged and the start goes on.
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    LOG_WARN(kLog, "application.register-failed err={}", log::quote_value(error ? error->message : "unknown"));
    g_clear_error(&error);
  }
  // One action serves all menu items: its text parameter is the item's id, which set_menu binds to
  // the keys.
  GSimpleAction* action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(&GtkAppImpl::on_menu_action), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
  // The action map holds its own reference.
  g_object_unref(action);

  started_ = true;
  return {};
}

// Made with the first web view, not at start: the web and network processes
// and the graphics set-up they bring come after the core's setup, which puts
// capture live first.
WebKitWebContext* GtkAppImpl::web_context() {
  if (web_context_ != nullptr) return web_context_;
  // Ephemeral: the context writes no website data to disk.
  web_context_ = webkit_web_context_new_ephemeral();
  // This model gives up caching to save memory; the pages are read from the asset table anyway.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string page_scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context_, page_scheme.c_str(), &GtkAppImpl::on_page_request, this,
                                         nullptr);
  // Makes the pages a secure origin, and the next call lets requests from other origins reach the
  // scheme under the CORS rules. The program's own schemes below get both as well, because the
  // pages load from them across origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme.c_str());
  for (const auto& [scheme, handler] : hooks_.uri_schemes) {
    // This name is already served from the assets; a handler given for it is passed over, not
    // registered a second time.
    if (scheme == page_scheme) continue;
    // The route belongs to the registration, which frees it through the function given last.
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkAppImpl::on_scheme_request,
                                           new SchemeRoute{this, scheme},
                                           [](gpointer data) { delete static_cast<SchemeRoute*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  return web_context_;
}

std::expected<void, ShellError> GtkAppImpl::start(RunEventHandler on_run_event) {
  // Taken again here because the object may have been built on another thread than the one that
  // runs the loop.
  main_thread_ = std::this_thread::get_id();
  if (auto ok = ensure_started(); !ok) return ok;
  on_run_event_ = std::move(on_run_event);
  watch_lifecycle();
  if (hooks_.setup) {
    auto result = hooks_.setup(*this);
    // Warnings gathered by the builder wait until the setup hook has returned, and are written
    // even when it failed.
    for (const auto& line : std::exchange(early_warnings_, {})) LOG_WARN(kLog, "{}", line);
    if (!result) return std::unexpected(ShellError{"Failed to setup app: " + result.error()});
  }
  // Sent after a successful setup alone, so a handler that sees Ready can count on what the hook
  // prepared.
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Ready, std::nullopt});
  return {};
}

std::expected<void, ShellError> GtkAppImpl::run(RunEventHandler on_run_event) {
  if (auto ok = start(std::move(on_run_event)); !ok) return ok;
  loop_ = g_main_loop_new(nullptr, FALSE);
  // An exit can already have been carried out during start(), when loop_ was still null and there
  // was nothing to quit. Entering the loop then would wait for a quit that has passed, so the
  // stored code is checked first.
  bool exited = false;
  {
    std::lock_guard lock(mutex_);
    exited = exit_code_.has_value();
  }
  if (!exited) g_main_loop_run(loop_);
  const int code = exit_code().value_or(0);
  if (options_.exit_process) {
    // The process ends here without taking its objects down, so the tray's
    // icon frames go now.
    bool has_tray = false;
    {
      std::lock_guard lock(mutex_);
      has_tray = !trays_.empty();
    }
    if (has_tray && private_dir_) remove_tray_icons(*private_dir_, /*own_too=*/true);
    std::exit(code);
  }
  // Reached when exit_process is off; the code is then read through exit_code().
  return {};
}

// Dispatches what is ready in batches of at most 1000, so that a steady stream of events cannot
// keep `done` from being tested. Since `done` is asked before the deadline, a zero timeout still
// handles one batch. Call it on the main thread, whose context it turns.
bool GtkAppImpl::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int dispatched = 0;
    while (dispatched < 1000 && g_main_context_iteration(nullptr, FALSE)) ++dispatched;
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps when a round found nothing to do; a busy round goes straight on.
    if (dispatched == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// May be called from any thread, as the work is done by a task on the main loop. Tasks posted
// earlier run first.
void GtkAppImpl::request_exit(int code) {
  const bool posted = queue_->post([this, code] {
    // Shared with end_on_request: whichever comes first ends the program with its code, and later
    // requests change nothing.
    if (ending_.exchange(true)) return;
    if (on_run_event_) {
      // The handler hears the request with its code first and then the exit itself, both before
      // the code is stored.
      on_run_event_(*this, RunEvent{RunEvent::Kind::ExitRequested, code});
      on_run_event_(*this, RunEvent{RunEvent::Kind::Exit, std::nullopt});
    }
    {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
    }
    // Closed after the events, so a task that a handler posts while they are reported is accepted
    // but dropped here unrun.
    queue_->end();
    // loop_ is null when run() has not made it yet or the application is driven by pump_until; the
    // stored code then tells that it ended.
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  });
  if (!posted) LOG_WARN(kLog, "app.exit-request-dropped code={}", code);
}

// Does what request_exit(0) does, but at once and not through the queue, so it must be called on
// the main thread. Tasks still waiting are dropped.
void GtkAppImpl::end_on_request() {
  if (ending_.exchange(true)) return;
  if (on_run_event_) {
    on_run_event_(*this, RunEvent{RunEvent::Kind::ExitRequested, 0});
    on_run_event_(*this, RunEvent{RunEvent::Kind::Exit, std::nullopt});
  }
  {
    std::lock_guard lock(mutex_);
    exit_code_ = 0;
  }
  queue_->end();
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

// GLib calls this from the main loop, not inside the signal handler itself, so logging and running
// the exit handlers are allowed here.
gboolean GtkAppImpl::on_signal(gpointer data) {
  auto* self = static_cast<GtkAppImpl*>(data);
  LOG_INFO(kLog, "app.signal: ending normally");
  self->end_on_request();
  // The source stays, which keeps its id valid for the later removal; a second signal finds
  // ending_ set and does nothing more.
  return G_SOURCE_CONTINUE;
}

void GtkAppImpl::watch_lifecycle() {
  // SIGTERM (logout, shutdown, a service stopped), SIGHUP (the session or
  // terminal went away) and SIGINT (Control-C) ask the program to end, as
  // Quit does: the shutdown tail runs and a downloaded update is installed.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signal_number, &GtkAppImpl::on_signal, this));
  }
  // The X session ended: the same request (the tail and the installation
  // need no display), then the process ends.
  watch_display([this] {
    LOG_WARN(kLog, "display.lost: the X server connection was closed");
    end_on_request();
  });
}

// Empty until an ending has been carried out; a request that is still queued does not show.
std::optional<int> GtkAppImpl::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void GtkAppImpl::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
}

// Takes the windows down in order: no more tasks or signals, then the widgets and trays, then the
// events GTK queued for them, and at the end the maps and shared state.
void GtkAppImpl::shutdown() {
  queue_->end();
  for (guint source : std::exchange(signal_sources_, {})) g_source_remove(source);
  decltype(windows_) windows;
  decltype(trays_) trays;
  {
    std::lock_guard lock(mutex_);
    // Copied, while the trays are swapped out: the map stays filled during the destruction, so
    // callbacks still find their window by label, and an entry erased by one does not disturb the
    // loop over the copy.
    windows = windows_;
    trays.swap(trays_);
  }
  for (auto& [label, window] : windows) {
    // A window that has already been destroyed can still be in the map; its widget must not be
    // touched again.
    if (window->alive()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  }
  trays.clear();
  // Let GTK finish the destruction it queued.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  {
    std::lock_guard lock(mutex_);
    // Cleared after the pumping, as callbacks that ran there could still look windows up.
    windows_.clear();
  }
  // The guard is let go once the windows and trays are gone, and the state is cleared last, when
  // the callbacks above no longer need it.
  instance_.reset();
  state().clear();
}

// -------------------------------------------------------------------- windows

std::shared_ptr<ShellWindow> GtkAppImpl::shell_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // The shared pointer keeps the window object alive after the lock is gone; its widget may still
  // be destroyed, hence the alive() checks of the callers.
  return it == windows_.end() ? nullptr : it->second;
}

// `except` has to be left out by name because create_window enters a window in the map before
// creating it. Null when no other live window has a view.
WebKitWebView* GtkAppImpl::any_live_view(const ShellWindow& except) const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, window] : windows_) {
    if (window.get() != &except && window->alive() && window->view() != nullptr) return window->view();
  }
  return nullptr;
}

std::shared_ptr<Window> GtkAppImpl::window(std::string_view label) const { return shell_window(label); }

std::vector<std::shared_ptr<Window>> GtkAppImpl::windows() const {
  std::lock_guard lock(mutex_);
  // A copy made under the lock: windows opened or closed afterwards do not change it.
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, window] : windows_) out.push_back(window);
  return out;
}

void GtkAppImpl::forget_window(const std::string& label) {
  // Declared before the lock and so destroyed after it: the last reference may be dropped here,
  // and the window's destructor then runs with the mutex free.
  std::shared_ptr<ShellWindow> keep;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  keep = std::move(it->second);
  windows_.erase(it);
}

// Checks thread, label and address before GTK is touched, so a refused request leaves nothing
// behind.
std::expected<std::shared_ptr<Window>, ShellError> GtkAppImpl::create_window(const WindowConfig& config) {
  if (!is_main_thread()) return std::unexpected(ShellError{"windows are made on the main thread"});
  if (config.label.empty()) return std::unexpected(ShellError{"a window needs a label"});
  auto url = resolve_page_url(config.url);
  if (!url) return std::unexpected(ShellError{"a window shows only the application page, not " + config.url});
  if (auto ok = ensure_started(); !ok) return std::unexpected(ok.error());
  auto window = std::make_shared<ShellWindow>(*this, config);
  {
    std::lock_guard lock(mutex_);
    // The check and the entry happen under one lock, so two windows cannot take the same label.
    // The object made above for a refused label is simply dropped.
    if (windows_.contains(config.label)) {
      return std::unexpected(ShellError{"a window with label `" + config.label + "` already exists"});
    }
    windows_.emplace(config.label, window);
  }
  // The window is in the map by now, so code that runs during its creation can find it by label. A
  // failure takes the entry out again, which frees the label for another try.
  if (auto made = window->create(*url); !made) {
    forget_window(config.label);
    return std::unexpected(made.error());
  }
  return window;
}

// --------------------------------------------------------------------- events

void GtkAppImpl::emit(std::string_view event, const json::Value& payload) {
  std::string name(event);
  // Turned into text on the caller's thread, so the payload may change or go away before the task
  // runs. Once the queue has ended the event is dropped silently.
  std::string body = json::dump(payload);
  queue_->post([this, name = std::move(name), body = std::move(body)] { deliver_event(std::nullopt, name, body); });
}

void GtkAppImpl::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  std::string name(event);
  std::string body = json::dump(payload);
  // The target is copied too: the caller's text need not live until the task runs.
  queue_->post([this, target = std::string(label), name = std::move(name), body = std::move(body)] {
    deliver_event(target, name, body);
  });
}

// Runs on the main thread. One script is built and used for all targets; without a target each
// window qualifies.
void GtkAppImpl::deliver_event(const std::optional<std::string>& target, const std::string& event,
                               const std::string& payload) {
  std::string name_json;
  // Written as a JSON string, so quotes and backslashes in the name cannot break out of the
  // script's literal. The payload is JSON text already.
  json::write_string(name_json, event);
  const std::string script = dispatch_script(name_json, payload);
  std::vector<std::shared_ptr<ShellWindow>> targets;
  {
    // The windows are collected under the lock and the scripts started after it, so work in a
    // window that takes the mutex does not block.
    std::lock_guard lock(mutex_);
    for (const auto& [label, window] : windows_) {
      if (!target || *target == label) targets.push_back(window);
    }
  }
  for (const auto& window : targets) {
    // A window may have closed since the event was queued, and one whose page has not subscribed
    // to this event is spared the script.
    if (!window->alive() || !window->listens(event)) continue;
    webkit_web_view_evaluate_javascript(window->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// ------------------------------------------------------------------------ IPC

namespace {

// The JavaScript value of an answer: the JSON text {"ok", "value"}.
std::string answer_text(const Answer& answer) {
  json::Object object;
  object.set("ok", json::Value(answer.ok));
  object.set("value", answer.value);
  return json::dump(json::Value(std::move(object)));
}

}  // namespace

std::optional<json::Value> parse_call(std::string_view text) {
  // A key given twice in the call or anywhere in its arguments makes the
  // call malformed: no argument is read from a value that was overwritten.
  auto parsed = json::parse(text, json::ParseOptions{.duplicates = json::DuplicateKeys::Reject});
  // Valid JSON that is not an object, such as [1], is malformed too.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Takes one message through three gates: the page's address, the form of the call, and then its
// name. The shell's own commands are checked against the access list and carried out here; other
// names go to the program's handler. Early failures answer `reply` directly, later ones go through
// the resolver.
void GtkAppImpl::handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Asked for on each message, since the same view can have moved to another page after it was
  // made; a view without an address is refused.
  const char* uri = webkit_web_view_get_uri(window.view());
  if (uri == nullptr || !is_page_uri(uri)) {
    // Only our own page may reach the core.
    LOG_WARN(kLog, "ipc.refused label={} origin={}", log::quote_value(window.label()),
             log::quote_value(scheme_and_host(uri ? uri : "")));
    webkit_script_message_reply_return_error_message(reply, "IPC is refused for this page");
    return;
  }
  std::optional<json::Value> call;
  // A call arrives as one JSON text; a script object passed directly counts as malformed.
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    call = parse_call(text ? std::string_view(text) : std::string_view());
    g_free(text);
  }
  const json::Value* cmd = call ? call->as_object().find("cmd") : nullptr;
  if (cmd == nullptr || !cmd->is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed IPC call");
    return;
  }
  const json::Value* found_args = call->as_object().find("args");
  // A missing "args" becomes an empty object, so a command without arguments need not send any.
  json::Value args = found_args ? *found_args : json::Value(json::Object{});

  // The answer can come long after this function has returned, so the script context and the reply
  // each get a reference; the send task gives both back.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  // Weak, so that a resolver someone keeps does not hold the queue alive.
  std::weak_ptr<MainQueue> queue = queue_;
  Resolver resolver([queue, js, reply](Answer answer) {
    // The answer is turned into text where it is given, perhaps on another thread; the script
    // value is made inside the task, on the main thread where WebKit is used.
    auto send = [js, reply, text = answer_text(answer)] {
      JSCValue* out = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, out);
      g_object_unref(out);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // Answers go through the main queue, behind the events emitted before them.
    auto target = queue.lock();
    if (!target || !target->post(std::move(send))) {
      LOG_DEBUG(kLog, "ipc.answer-dropped");
    }
  });

  const std::string command = cmd->as_string();
  if (auto name = shell_command_name(command)) {
    // The call counts as local because the address check above has let through nothing but the
    // program's own page.
    if (!context::allows(options_.context.access, window.label(), *name, true)) {
      resolver.reject(json::Value(not_allowed_message(*name)));
      return;
    }
    handle_shell_command(window, *name, args, resolver);
    return;
  }
  Invocation invocation{window.label(), shell_window(window.label()), command, std::move(args), resolver};
  // The handler gets a copy of the resolver. When it returns false for a command it does not know,
  // or when there is no handler, the call is still rejected here and the page is not left waiting.
  const bool known = hooks_.invoke_handler && hooks_.invoke_handler(*this, std::move(invocation));
  if (!known) resolver.reject(json::Value(not_found_message(command)));
}

void GtkAppImpl::handle_shell_command(ShellWindow& window, const std::string& name, const json::Value& args,
                                      const Resolver& resolver) {
  // A missing key and a value of another type both give none, and the branches below reject both
  // in the same way.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = args.is_object() ? args.as_object().find(key) : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
  };
  // A missing key gives JSON null here, so an event without a payload is sent with null.
  auto value = [&](std::string_view key) -> json::Value {
    const json::Value* v = args.is_object() ? args.as_object().find(key) : nullptr;
    return v ? *v : json::Value();
  };
  // A missing event gives "invalid args `event` for command `event.listen`".
  auto invalid = [&](std::string_view key) {
    resolver.reject(json::Value("invalid args `" + std::string(key) + "` for command `" + name + "`"));
  };
  if (name == "event.listen" || name == "event.unlisten") {
    auto event = text("event");
    const json::Value id = value("id");
    if (!event) return invalid("event");
    // The id is chosen by the page and must be an integer; event.unlisten needs the one that was
    // given to event.listen.
    if (!id.is_int()) return invalid("id");
    if (name == "event.listen") {
      window.subscribe(*event, id.as_int());
      resolver.resolve(id);
    } else {
      window.unsubscribe(*event, id.as_int());
      resolver.resolve(json::Value());
    }
  } else if (name == "event.emit") {
    auto event = text("event");
    if (!event) return invalid("event");
    emit(*event, value("payload"));
    resolver.resolve(json::Value());
  } else if (name == "event.emit_to") {
    auto target = text("target");
    auto event = text("event");
    // Tested in this order, so a call that lacks both is told about the target.
    if (!target) return invalid("target");
    if (!event) return invalid("event");
    emit_to(*target, *event, value("payload"));
    resolver.resolve(json::Value());
  } else if (name == "window.start_dragging") {
    auto ok = window.start_dragging();
    if (ok) {
      resolver.resolve(json::Value());
    } else {
      resolver.reject(json::Value(ok.error().message));
    }
  } else {
    // Reached by a name that shell_command_name accepts but no branch above handles.
    resolver.reject(json::Value(not_found_message(name)));
  }
}

// -------------------------------------------------------------------- schemes

namespace {

void finish_error(WebKitURISchemeRequest* request, int code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers from the file when there is one whose descriptor can be duplicated, and otherwise from
// `body`, which may be empty.
void finish(WebKitURISchemeRequest* request, int status,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
            const std::shared_ptr<const UriFileBody>& file = nullptr) {
  GInputStream* stream = nullptr;
  gint64 size = 0;
  // The stream closes its own duplicate, so UriFileBody can close the original at any time. Both
  // share one file offset, so reading starts where the original stands.
  const int fd = file ? ::dup(file->fd) : -1;
  if (fd >= 0) {
    // Streamed from the file; WebKit reads it as the page consumes it.
    stream = g_unix_input_stream_new(fd, TRUE);
    size = static_cast<gint64>(file->size);
  } else {
    // The body's own bytes, handed over without a copy.
    auto* owned = new std::string(std::move(body));
    size = static_cast<gint64>(owned->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // WebKit keeps the content type apart from the headers, so it is set here besides being
    // appended; the name is matched without regard to case, as HTTP does.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(soup, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soup);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds the stream and the request the response, so both local references can go.
  g_object_unref(response);
  g_object_unref(stream);
}

// The label is read from data attached to the view; a view without it gives an empty label.
std::string label_of(WebKitWebView* view) {
  const char* label = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tervo-label")) : nullptr;
  return label ? label : "";
}

}  // namespace

void GtkAppImpl::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkAppImpl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = page_path(uri ? uri : "");
  const AssetTable& table = self->options_.context.assets;
  // lookup falls back to "/index.html", so an unknown path shows the start page, and the error
  // below needs a table without one.
  const Asset* asset = context::lookup(table, path);
  if (asset == nullptr) return finish_error(request, G_IO_ERROR_NOT_FOUND, "asset not found: " + path);
  auto bytes = context::decompress(*asset);
  if (!bytes) return finish_error(request, G_IO_ERROR_FAILED, "asset unreadable: " + std::string(asset->key));
  // The key found decides the type, not the path asked for: "/about" served from "/about.html" is
  // sent as HTML and gets that page's policy.
  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", std::string(context::mime_type(asset->key))}};
  if (asset->key.ends_with(".html")) {
    headers.emplace_back("Content-Security-Policy",
                         context::policy_header(self->options_.context.csp(), table, asset->key));
  }
  finish(request, 200, headers, std::move(*bytes));
}

void GtkAppImpl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* route = static_cast<SchemeRoute*>(data);
  GtkAppImpl* self = route->app;
  auto it = self->hooks_.uri_schemes.find(route->scheme);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  // Schemes answer a view that shows the program's own page. A request without a view, or from a
  // view with no address yet, is refused like a foreign one.
  if (it == self->hooks_.uri_schemes.end() || !it->second || page == nullptr || !is_page_uri(page)) {
    return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused");
  }
  UriRequest uri_request;
  uri_request.label = label_of(view);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  uri_request.method = method ? method : "GET";
  uri_request.uri = webkit_uri_scheme_request_get_uri(request);
  // Copied into the request as pairs, so a header that appears twice gives two entries.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) uri_request.headers.emplace_back(name, value);
  }
  // Kept for an answer that may come after this callback has returned; the task below gives the
  // reference back once it has finished the request.
  g_object_ref(request);
  std::weak_ptr<MainQueue> queue = self->queue_;
  UriResponder responder([queue, request](UriResponse response) {
    // Mutable so that the body can be moved out to WebKit and not copied. The task runs on the
    // main thread, whichever thread the handler answers from.
    auto send = [request, response = std::move(response)]() mutable {
      finish(request, response.status, response.headers, std::move(response.body), response.file);
      g_object_unref(request);
    };
    auto target = queue.lock();
    if (!target || !target->post(std::move(send))) LOG_DEBUG(kLog, "scheme.answer-dropped");
  });
  it->second(*self, uri_request, std::move(responder));
}

// ---------------------------------------------------------------------- menus

void GtkAppImpl::on_menu_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<GtkAppImpl*>(data);
  if (parameter == nullptr || !self->hooks_.on_menu_event) return;
  // The text is the item's id as set_menu bound it; it is copied into the event.
  self->hooks_.on_menu_event(*self, MenuEvent{g_variant_get_string(parameter, nullptr)});
}

std::expected<void, ShellError> GtkAppImpl::set_menu(const Menu& menu) {
  if (auto ok = ensure_started(); !ok) return ok;
  // The application menu has no bar of its own on this desktop: its items
  // with accelerators answer their keys in every window of the application.
  for (const auto& name : menu_actions_) {
    // An empty list takes the keys away. Without this step the accelerators of an earlier menu
    // would keep working beside the new ones.
    const char* none[] = {nullptr};
    gtk_application_set_accels_for_action(application_, name.c_str(), none);
  }
  menu_actions_.clear();
  // A std::function and not a plain lambda, because it calls itself for submenus.
  std::function<std::expected<void, ShellError>(const Menu&)> bind =
      [&](const Menu& items) -> std::expected<void, ShellError> {
    for (const auto& item : items) {
      if (item.kind == MenuItem::Kind::Submenu) {
        if (auto ok = bind(item.items); !ok) return ok;
        continue;
      }
      // These have no key to bind or no id to report, so they are passed over.
      if (item.kind == MenuItem::Kind::Predefined || !item.accelerator || item.id.empty()) continue;
      auto accel = parse_accelerator(*item.accelerator);
      // The first unreadable accelerator stops the work. Items bound before it stay bound, but
      // they are in menu_actions_, so the next call clears them.
      if (!accel) return std::unexpected(ShellError{accel.error()});
      // These keys answer inside our windows, where the command modifier is
      // Ctrl: the desktop keeps Super+<key> for itself (Super+L locks it).
      if (accel->super) {
        // "CmdOrCtrl+Shift+," is read as Super, Shift and comma and bound as Control, Shift and
        // comma.
        accel->super = false;
        accel->control = true;
      }
      // The id "open" gives "app.menu::open": the key then activates the one menu action with
      // "open" as its parameter.
      gchar* name = g_action_print_detailed_name("app.menu", g_variant_new_string(item.id.c_str()));
      const std::string text = gtk_accelerator(*accel);
      const char* accels[] = {text.c_str(), nullptr};
      gtk_application_set_accels_for_action(application_, name, accels);
      menu_actions_.emplace_back(name);
      g_free(name);
    }
    return {};
  };
  return bind(menu);
}

std::expected<std::shared_ptr<Tray>, ShellError> GtkAppImpl::create_tray(TrayConfig config) {
  if (config.id.empty()) return std::unexpected(ShellError{"a tray icon needs an id"});
  {
    std::lock_guard lock(mutex_);
    if (trays_.contains(config.id)) {
      return std::unexpected(ShellError{"a tray icon with id `" + config.id + "` exists"});
    }
  }
  if (auto ok = ensure_started(); !ok) return std::unexpected(ok.error());
  // Saved first, since the configuration is moved into the tray.
  const std::string id = config.id;
  auto tray = make_tray(*this, std::move(config));
  if (!tray) return std::unexpected(tray.error());
  std::lock_guard lock(mutex_);
  trays_.emplace(id, *tray);
  return *tray;
}

std::shared_ptr<Tray> GtkAppImpl::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

// ------------------------------------------------------------------- monitors

Monitor describe_monitor(GdkMonitor* monitor, int index) {
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK measures in logical units, while Monitor holds physical ones. A monitor of 1920 by 1080 at
  // x 1920 with scale 2 becomes 3840 by 2160 at x 3840.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor out;
  const char* model = gdk_monitor_get_model(monitor);
  // The display may give no model; the name is then made from the index, as in "monitor-0".
  out.name = model ? model : "monitor-" + std::to_string(index);
  out.scale_factor = scale;
  out.position = {geometry.x * scale, geometry.y * scale};
  out.size = {static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale)};
  out.work_area = {{work.x * scale, work.y * scale},
                   {static_cast<std::uint32_t>(work.width * scale), static_cast<std::uint32_t>(work.height * scale)}};
  return out;
}

std::vector<Monitor> GtkAppImpl::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  // Asking before GTK is up, or without a display, gives an empty list and not a failure.
  if (display == nullptr) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) out.push_back(describe_monitor(gdk_display_get_monitor(display, i), i));
  return out;
}

std::optional<Monitor> GtkAppImpl::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Some desktops name no primary monitor; the first one then stands in.
  if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  if (primary == nullptr) return std::nullopt;
  // Searches for the index because describe_monitor may need it for the name, which then agrees
  // with the one from monitors().
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == primary) return describe_monitor(primary, i);
  }
  return describe_monitor(primary, 0);
}

std::optional<PhysicalPosition> GtkAppImpl::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // The scale is that of the monitor under the pointer: 100, 50 on a monitor with scale 2 becomes
  // 200, 100. A point on no monitor is left unscaled.
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

// ---------------------------------------------------------------------- paths

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all count as missing, so a folder never depends on the
  // current directory.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

}  // namespace

// Works out the path without creating it. With HOME at /home/u and no usable XDG_DATA_HOME it is
// /home/u/.local/share/ and the identifier.
std::expected<fs::path, std::string> data_folder(const std::string& identifier) {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / identifier;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / identifier;
  return std::unexpected("no home folder");
}

// The data folder must be usable in any case, as it holds the lock. The runtime folder is
// preferred for the rest; when it cannot be had, the data folder serves for both and a warning
// goes back with the result.
std::expected<GuardFolder, std::string> guard_folder(const Options& options, const std::string& identifier) {
  auto data = data_folder(identifier);
  if (!data) return std::unexpected(data.error());
  std::error_code error;
  // Makes the folders above the data folder; the folder itself is left to private_data_folder,
  // whose result decides.
  fs::create_directories(data->parent_path(), error);
  auto lock = private_data_folder(*data);
  if (!lock) return std::unexpected(lock.error());
  std::string reason = "no XDG_RUNTIME_DIR";
  // A folder given in the options goes before the one from the environment.
  if (auto base = options.runtime_dir ? options.runtime_dir : xdg_runtime_dir()) {
    auto folder = runtime_folder(*base, identifier);
    if (folder) return GuardFolder{*folder, *lock, std::nullopt};
    // "not private: /run/x" becomes "not private"; a text without a colon is kept whole.
    reason = folder.error().substr(0, folder.error().find(':'));  // without the path
  }
  return GuardFolder{*lock, *lock, "single-instance.fallback reason=" + log::quote_value(reason) + " folder=data"};
}

std::expected<fs::path, ShellError> GtkAppImpl::app_data_dir() const {
  auto data = data_folder(config().identifier);
  if (!data) return std::unexpected(ShellError{data.error()});
  return *data;
}

std::expected<fs::path, ShellError> GtkAppImpl::app_log_dir() const {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

std::expected<fs::path, ShellError> GtkAppImpl::home_dir() const {
  if (auto home = absolute_env("HOME")) return *home;
  return std::unexpected(ShellError{"no home folder"});
}

std::expected<fs::path, ShellError> GtkAppImpl::private_dir() {
  // Settled by the first success and the same from then on; a failure is not remembered, so the
  // next call tries again.
  if (private_dir_) return *private_dir_;
  auto folder = guard_folder(options_, config().identifier);
  if (!folder) return std::unexpected(ShellError{folder.error()});
  private_dir_ = folder->path;
  return folder->path;
}

Dialogs& GtkAppImpl::dialogs() { return *dialogs_; }
Opener& GtkAppImpl::opener() { return *opener_; }
GlobalShortcuts& GtkAppImpl::global_shortcuts() { return *shortcuts_; }
Panels& GtkAppImpl::panels() { return *panels_; }

// ------------------------------------------------------------ the test surface

std::optional<std::string> GtkAppImpl::evaluate(std::string_view label, std::string_view script,
                                                std::chrono::milliseconds timeout) {
  // Starts the script and turns the main loop until its callback has run or the time is up, so
  // other queued work runs in the meantime. None means no live window, a failed script or a
  // timeout.
  auto window = shell_window(label);
  if (!window || !window->alive()) return std::nullopt;
  struct Result {
    bool done = false;
    std::optional<std::string> json;
  };
  // Shared between this call and the callback: if the callback comes after the timeout, its own
  // reference still leads to a valid result.
  auto result = std::make_shared<Result>();
  webkit_web_view_evaluate_javascript(
      window->view(), std::string(script).c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        // Takes over the holder made for the callback, so each way out of it frees the holder.
        std::unique_ptr<std::shared_ptr<Result>> keep(static_cast<std::shared_ptr<Result>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        Result& r = **keep;
        r.done = true;
        if (value == nullptr) {
          g_clear_error(&error);
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        // A value with no JSON form, such as undefined, gives no text and is reported as "null",
        // which sets it apart from a failed script.
        r.json = text ? std::string(text) : std::string("null");
        g_free(text);
        g_object_unref(value);
      },
      new std::shared_ptr<Result>(result));
  pump_until([&] { return result->done; }, timeout);
  return result->json;
}

std::optional<GtkApp::Image> GtkAppImpl::snapshot(std::string_view label, std::chrono::milliseconds timeout) {
  auto window = shell_window(label);
  if (!window || !window->alive()) return std::nullopt;
  struct Result {
    bool done = false;
    std::optional<Image> image;
  };
  // Shared for the same reason as in evaluate: a late snapshot must still find its result.
  auto result = std::make_shared<Result>();
  webkit_web_view_get_snapshot(
      window->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> keep(static_cast<std::shared_ptr<Result>*>(data));
        Result& r = **keep;
        r.done = true;
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (surface == nullptr) {
          g_clear_error(&error);
          return;
        }
        // Pending drawing has to reach the memory before the pixels are read directly.
        cairo_surface_flush(surface);
        Image image;
        image.width = cairo_image_surface_get_width(surface);
        image.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data_ptr = cairo_image_surface_get_data(surface);
        // Other formats lay their pixels out differently; for them, or without pixel data, the
        // result stays empty.
        if (data_ptr != nullptr && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
          image.argb.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
          // Copied row by row because the stride counts bytes and may exceed four times the width;
          // one block copy would bring the padding along.
          for (int y = 0; y < image.height; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data_ptr + static_cast<std::ptrdiff_t>(y) * stride);
            image.argb.insert(image.argb.end(), row, row + image.width);
          }
          r.image = std::move(image);
        }
        cairo_surface_destroy(surface);
      },
      new std::shared_ptr<Result>(result));
  pump_until([&] { return result->done; }, timeout);
  return result->image;
}

bool GtkAppImpl::load_foreign_html(std::string_view label, std::string_view html, std::string_view base_uri) {
  auto window = shell_window(label);
  if (!window || !window->alive()) return false;
  // Comes before the load, which it is meant for. The page then has `base_uri` as its address, and
  // that is what handle_message checks.
  window->allow_once(std::string(base_uri));
  webkit_web_view_load_html(window->view(), std::string(html).c_str(), std::string(base_uri).c_str());
  return true;
}

// -------------------------------------------------------------------- builder

namespace {

// Gathers hooks and options until build() moves them into the application, so one builder makes
// one application. Plugins add up; of the other handlers the last one given counts, for schemes
// the last one per name.
class GtkBuilder final : public Builder {
 public:
  explicit GtkBuilder(Options options) : options_(std::move(options)) {}

  Builder& plugin(Plugin plugin) override {
    hooks_.plugins.push_back(std::move(plugin));
    return *this;
  }
  Builder& on_menu_event(MenuEventHandler handler) override {
    hooks_.on_menu_event = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) override {
    hooks_.setup = std::move(hook);
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler) override {
    hooks_.on_window_event = std::move(handler);
    return *this;
  }
  Builder& on_page_load(PageLoadHandler handler) override {
    hooks_.on_page_load = std::move(handler);
    return *this;
  }
  Builder& register_asynchronous_uri_scheme_protocol(std::string scheme, UriSchemeHandler handler) override {
    hooks_.uri_schemes[std::move(scheme)] = std::move(handler);
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler) override {
    hooks_.invoke_handler = std::move(handler);
    return *this;
  }

  // Takes the instance guard before making the application, so a second start hands over without
  // having built anything.
  std::expected<AppHandle, ShellError> build(AppConfig config) override {
    SecondInstanceHandler on_second;
    bool guarded = false;
    for (const auto& plugin : hooks_.plugins) {
      if (plugin.kind == Plugin::Kind::SingleInstance) {
        guarded = true;
        // With several plugins of this kind the last one's handler is used.
        on_second = plugin.on_second_instance;
      }
    }
    std::unique_ptr<SingleInstance> instance;
    std::vector<std::string> warnings;
    if (guarded) {
      auto taken = take_instance(config.identifier, warnings);
      if (!taken) return std::unexpected(taken.error());
      instance = std::move(*taken);
    }
    auto app = std::make_shared<GtkAppImpl>(std::move(config), std::move(options_), std::move(hooks_));
    // Kept by the application until start() writes them.
    for (auto& line : warnings) app->defer_warning(std::move(line));
    if (instance) {
      // The application owns the guard and the guard owns this callback; a strong pointer would
      // keep both alive for good.
      std::weak_ptr<GtkAppImpl> weak = app;
      instance->listen([weak, on_second](const std::vector<std::string>& args, const std::string& cwd) {
        if (auto target = weak.lock(); target && on_second) on_second(*target, args, cwd);
      });
      app->adopt_instance(std::move(instance));
    }
    return AppHandle(app);
  }

 private:
  // The guard of the first instance; none when there is no private folder to
  // hold it (the program then runs unguarded). A second instance hands over
  // and ends; one that cannot hand over does not start.
  std::expected<std::unique_ptr<SingleInstance>, ShellError> take_instance(const std::string& identifier,
                                                                           std::vector<std::string>& warnings) {
    auto folder = guard_folder(options_, identifier);
    if (!folder) {
      warnings.push_back("single-instance.unguarded reason=" + log::quote_value(folder.error()));
      return nullptr;
    }
    if (folder->warning) warnings.push_back(*folder->warning);
    char cwd[4096];
    // When the current folder cannot be read an empty text is handed over.
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    auto taken = SingleInstance::acquire(folder->lock, folder->path, {}, here, std::chrono::seconds(5));
    // Never a second instance beside a running one that does not answer.
    if (!taken) return std::unexpected(ShellError{"single instance: " + taken.error()});
    if (std::holds_alternative<SingleInstance::HandedOver>(*taken)) {
      // Handing over is a success, so the process ends with 0. Where the process must live on, as
      // exit_process off asks, the caller gets an error in place of an application.
      if (options_.exit_process) std::exit(0);
      return std::unexpected(ShellError{"handed over to the running instance"});
    }
    return std::move(std::get<std::unique_ptr<SingleInstance>>(*taken));
  }

  Options options_;
  Hooks hooks_;
};

}  // namespace

std::unique_ptr<Builder> make_builder(Options options) { return std::make_unique<GtkBuilder>(std::move(options)); }

}  // namespace tervo::shell::gtk
