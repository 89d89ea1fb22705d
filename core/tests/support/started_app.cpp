/*
 * Builds the whole program over in-memory platform parts, runs its start-up in the constructor and
 * then lets tests drive it. The platform callbacks and the test's accessors share state through
 * shared pointers, so a test can change a value or read a counter while the program runs. Calls
 * are followed by settling, which drains background and main-thread work.
 */
#include "core/tests/support/started_app.h"

#include "base/log.h"
#include "base/tests/patience.h"
#include "core/src/history/reclassify.h"
#include "core/src/services/async_runtime.h"
#include "shell/common/labels.h"

namespace tervo::test {

namespace {

shell::headless::Options shell_options(const TempDir& dir, const StartConfig& config) {
  shell::headless::Options options;
  if (config.data_dir) options.data_dir = config.data_dir_at.empty() ? dir.path() / "data" : config.data_dir_at;
  options.log_dir = dir.path() / "logs";
  return options;
}

}  // namespace

// Fixtures are prepared before run(), so the start-up sees them. Without a pasteboard in the
// config, pasteboard_ stays null and its accessor must not be used.
Started::Started(StartConfig config)
    : data_dir_(config.data_dir_at.empty() ? dir_.path() / "data" : config.data_dir_at),
      logging_(config.logging),
      builder_(shell_options(dir_, config)) {
  if (config.prepare) config.prepare(data_dir_);
  trusted_->store(config.trusted);
  platform::Services services;
  Platform platform;
  if (config.pasteboard) {
    pasteboard_ = std::make_shared<platform::memory::MemoryPasteboard>();
    services.pasteboard = pasteboard_;
  } else {
    platform.pasteboard_error = "no display";
  }
  services.windows = windows_;
  services.icons = std::make_shared<platform::memory::MemoryIconSource>();
  services.installed = std::make_shared<platform::memory::MemoryInstalledApps>();
  // The services must be filled in by now. The spawn replaced next only counts starts, so no real
  // watcher runs.
  platform.capture = capture_platform_from(services);
  platform.capture.spawn = [spawns = spawns_, on_start = config.on_watcher_start](watcher::CaptureHandler) {
    if (on_start) on_start();
    ++*spawns;
  };
  platform.accessibility_trusted = [trusted = trusted_] { return trusted->load(); };
  platform.paste_app_installed = [installed = config.paste_app] { return installed; };
  platform.focus = focus_;
  platform.keyboard = keyboard_;
  platform.system_is_dark = [dark = desktop_dark_] { return dark->load(); };
  platform.watch_appearance = [slot = appearance_changed_](std::function<void()> changed) {
    *slot = std::move(changed);
  };

  RunOptions options;
  options.start_logging = config.logging ? shell_logging() : LoggingStart();
  options.exit = [exit = exit_](int code) { *exit = code; };
  options.prepare_history = config.prepare_history;
  if (config.on_sweep) {
    options.spawn_reclassify = [spawns = spawns_,
                                on_sweep = config.on_sweep](std::shared_ptr<backend::Backend> backend) {
      // Passing the count lets a test check whether the watcher started before the sweep.
      on_sweep(std::move(backend), spawns->load());
    };
  } else {
    options.spawn_reclassify = [](std::shared_ptr<backend::Backend> backend) { (void)reclassify::run_sweep(*backend); };
  }
  options.login_item = config.login_item
                           ? config.login_item
                           : startup::LoginItemSetter(
                                 [](bool, startup::Mode) -> startup::LoginItemOutcome { return startup::NoBundle{}; });
  code_ = run(builder_, std::move(platform), std::move(options));
  app_ = builder_.app();
}

Started::~Started() {
  // Background work may still use the app, so it gets a bounded time to finish before the
  // shutdown.
  async_runtime().wait_idle(kPatience);
  if (app_) app_->shutdown();
  if (logging_) log::set_sink(nullptr);
}

void Started::set_desktop_dark(bool on) {
  // Stored before the callback runs, so a handler that asks for the state gets the new one. The
  // slot is empty until the program registers.
  desktop_dark_->store(on);
  if (*appearance_changed_) (*appearance_changed_)();
}

void Started::open_window(const std::string& label) {
  // An existing window is left as it is.
  if (app_->window(label)) return;
  shell::WindowConfig config;
  config.label = label;
  config.url = shell::labels::page_url(label);
  config.visible = false;
  config.focused = false;
  (void)app_->create_window(config);
}

std::string Started::call(const std::string& label, const std::string& command, const std::string& args) {
  auto payload = json::parse(args);
  if (!payload) return "bad test payload";
  auto answer = app_->call(label, command, *payload);
  // Settling before returning means the effects of the call can be checked at once.
  settle();
  if (!answer) return "no answer";
  json::Object out;
  out.set(answer->ok ? "resolve" : "reject", answer->value);
  return json::dump(json::Value(std::move(out)));
}

std::string ipc_reject(std::string_view code, std::string_view message) {
  json::Object e;
  e.set("code", json::Value(code));
  e.set("message", json::Value(message));
  json::Object out;
  out.set("reject", json::Value(std::move(e)));
  return json::dump(json::Value(std::move(out)));
}

void Started::settle() {
  // A zero wait only asks whether the runtime is idle, so this thread keeps pumping meanwhile. The
  // final pump runs what the last background work posted.
  app_->pump_until([] { return async_runtime().wait_idle(std::chrono::milliseconds(0)); });
  app_->pump();
}

}  // namespace tervo::test
