// From the GTK window's creation to the popup surface's first paint, warm
// (a first window was made and closed before): the real page from the
// embedded table, answered by a stand-in for the core. Run it on an X
// display (`xvfb-run -a`).
//
// Every run has a deadline and the number of runs is fixed, so a machine
// too loaded to paint reports a failed run instead of waiting for ever. The
// first paint is the page's first-contentful-paint entry when WebKit keeps
// one, else the moment the popup's view is found in the document (polled
// every few milliseconds).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "core/src/app/embedded_assets.h"
#include "shell/common/labels.h"
#include "shell/gtk/gtk_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tervo::json::Value;
namespace shell = tervo::shell;

constexpr auto kFirstPaintRunDeadline = 10s;
constexpr int kFirstPaintRuns = 15;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

shell::Context first_paint_context() {
  shell::Context context;
  context.package.product_name = "Tervo";
  context.package.identifier = "app.tervo.desktop";
  context.package.version = *shell::SemVer::parse("1.10.0");
  context.csp_production = {{"default-src", "'none'"},
                            {"img-src", "'self' tervo: data:"},
                            {"script-src", "'self'"},
                            {"style-src", "'self' 'unsafe-inline'"}};
  std::vector<std::string> windows;
  for (const shell::labels::Label& entry : shell::labels::all()) windows.emplace_back(entry.label);
  context.access = {
      {"default:events", windows, {"event.listen", "event.unlisten", "event.emit", "event.emit_to"}, true}};
  context.assets = tervo::embedded_assets::table();
  return context;
}

// What the popup asks the core for while it boots.
bool answer_popup_boot(shell::Invocation& call) {
  const Value* args = std::get_if<Value>(&call.payload);
  if (call.command == "theme_get_accent") {
    call.resolver.resolve(Value(std::string("#0a84ff")));
  } else if (call.command == "settings_get") {
    const Value* key = args ? args->find("key") : nullptr;
    call.resolver.resolve(key && key->is_string() && key->as_string() == "theme.mode" ? Value(std::string("dark"))
                                                                                      : Value());
  } else if (call.command == "permissions_query") {
    call.resolver.resolve(Value(std::string("granted")));
  } else if (call.command == "log_write" || call.command == "smart_paste_notify_ready") {
    call.resolver.resolve(Value());
  } else if (call.command == "shortcuts_list") {
    call.resolver.resolve(Value(tervo::json::Array{}));
  } else if (call.command == "pause_get_state") {
    call.resolver.resolve(*tervo::json::parse(R"({"paused":false,"reason":null})"));
  } else {
    return false;
  }
  return true;
}

struct FirstPaintShell {
  fs::path runtime;
  std::shared_ptr<shell::gtk::GtkApp> app;
  std::string error;

  FirstPaintShell() {
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    runtime = fs::temp_directory_path() / ("tervo-first-paint-" + std::to_string(::getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    auto builder = shell::gtk::make_builder(shell::gtk::Options{first_paint_context(), runtime, false, nullptr});
    builder->invoke_handler([](shell::App&, shell::Invocation&& call) { return answer_popup_boot(call); });
    auto built = builder->build(shell::AppConfig{"app.tervo.desktop", "Tervo", "1.10.0"});
    if (!built) {
      error = built.error().message;
      return;
    }
    app = std::dynamic_pointer_cast<shell::gtk::GtkApp>(*built);
    if (auto started = app->start({}); !started) {
      error = started.error().message;
      app.reset();
    }
  }
  ~FirstPaintShell() {
    if (app) app->shutdown();
    std::error_code ec;
    fs::remove_all(runtime, ec);
  }

  // Milliseconds from the window's creation to the first paint; none past
  // the deadline. The window is closed again either way.
  // Milliseconds from the creation until the page first answered a script
  // (its web process and document are up), of the last run.
  double last_page_alive_ms = 0;

  std::optional<double> one_run() {
    const shell::labels::Label* popup = shell::labels::find("popup");
    shell::WindowConfig config = shell::labels::window_config(*popup);
    config.visible = true;
    const auto deadline = std::chrono::steady_clock::now() + kFirstPaintRunDeadline;
    const double created = epoch_ms();
    last_page_alive_ms = 0;
    auto window = app->create_window(config);
    if (!window) return std::nullopt;
    std::optional<double> painted;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto found =
          app->evaluate("popup", "document.querySelector('[data-view=\"popup\"]') !== null ? Date.now() : 0", 1s);
      const double seen = epoch_ms();
      if (found && last_page_alive_ms == 0) last_page_alive_ms = seen - created;
      if (found && *found != "0") {
        // WebKit's paint entry, in the clock of the page's time origin.
        const auto entry = app->evaluate("popup",
                                         "(function(){var e=performance.getEntriesByName('first-contentful-paint')[0];"
                                         "return e?performance.timeOrigin+e.startTime:0;})()",
                                         1s);
        const double fcp = entry ? std::strtod(entry->c_str(), nullptr) : 0;
        painted = (fcp > created ? fcp : seen) - created;
        break;
      }
      app->pump_until([] { return false; }, 3ms);
    }
    (void)(*window)->close();
    app->pump_until([this] { return app->window("popup") == nullptr; }, 5s);
    return painted;
  }
};

// One shell for every repetition; its first window is the cold run.
FirstPaintShell& warm_shell() {
  static FirstPaintShell shell_under_test;
  static const bool warmed = shell_under_test.app && shell_under_test.one_run().has_value();
  if (!warmed && shell_under_test.error.empty()) shell_under_test.error = "the popup did not paint within the deadline";
  return shell_under_test;
}

// One repetition is one warm run; the median is over the repetitions. A run
// past its deadline counts as the deadline and as a failed run.
void run_first_paint(benchmark::State& state, FirstPaintShell& shell_under_test) {
  int failed = 0;
  for (auto _ : state) {
    const auto ms = shell_under_test.one_run();
    if (!ms) ++failed;
    state.counters["page_alive_ms"] = shell_under_test.last_page_alive_ms;
    state.SetIterationTime(ms ? *ms / 1000.0 : std::chrono::duration<double>(kFirstPaintRunDeadline).count());
  }
  state.counters["failed_runs"] = failed;
}

FirstPaintShell* usable_shell(benchmark::State& state) {
  FirstPaintShell& shell_under_test = warm_shell();
  if (shell_under_test.app && shell_under_test.error.empty()) return &shell_under_test;
  state.SkipWithError(("the GTK shell is not usable: " + shell_under_test.error).c_str());
  return nullptr;
}

void BM_PopupFirstPaintWarm(benchmark::State& state) {
  if (auto* shell_under_test = usable_shell(state)) run_first_paint(state, *shell_under_test);
}
BENCHMARK(BM_PopupFirstPaintWarm)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kFirstPaintRuns)
    ->Unit(benchmark::kMillisecond);

// The same while another window of the program lives (hidden, its page
// loaded), as when a window opens in the running program: the new page
// shares that window's web process.
void BM_PopupFirstPaintBesideALiveWindow(benchmark::State& state) {
  auto* shell_under_test = usable_shell(state);
  if (!shell_under_test) return;
  auto& app = *shell_under_test->app;
  if (!app.window("stack")) {
    shell::WindowConfig config = shell::labels::window_config(*shell::labels::find("stack"));
    config.visible = false;
    (void)app.create_window(config);
    const auto deadline = std::chrono::steady_clock::now() + kFirstPaintRunDeadline;
    while (std::chrono::steady_clock::now() < deadline && !app.evaluate("stack", "document.readyState", 1s)) {
      app.pump_until([] { return false; }, 10ms);
    }
  }
  run_first_paint(state, *shell_under_test);
}
BENCHMARK(BM_PopupFirstPaintBesideALiveWindow)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kFirstPaintRuns)
    ->Unit(benchmark::kMillisecond);

}  // namespace
