// From a window's creation to the popup surface drawn in it, with the real
// page from the embedded table, warm (WebKit's processes already running).
// Needs an X display: run it as `xvfb-run -a build/.../page_paint_bench`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/src/app/embedded_assets.h"
#include "shell/common/labels.h"
#include "shell/gtk/gtk_shell.h"

namespace tervo::shell::gtk {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<GtkApp> start_app(const std::filesystem::path& runtime) {
  Context context;
  context.package.product_name = "Tervo";
  context.package.identifier = "app.tervo.desktop";
  context.package.version = *SemVer::parse("1.10.0");
  context.csp_production = {{"default-src", "'none'"},
                            {"img-src", "'self' tervo: data:"},
                            {"script-src", "'self'"},
                            {"style-src", "'self' 'unsafe-inline'"}};
  context.assets = embedded_assets::table();
  auto builder = make_builder(Options{context, runtime, false});
  builder->invoke_handler([](App&, Invocation&& call) {
    if (call.command == "theme_get_accent") {
      call.resolver.resolve(json::Value(std::string("#0a84ff")));
      return true;
    }
    // An empty value is the answer whatever key was asked for, so no stored setting shapes the
    // measured page.
    if (call.command == "settings_get" || call.command == "log_write") {
      call.resolver.resolve(json::Value());
      return true;
    }
    // The resolver has not been touched on this path; false reports the command as not handled
    // here.
    return false;
  });
  auto built = builder->build(AppConfig{"app.tervo.desktop", "Tervo", "1.10.0"});
  if (!built) return nullptr;
  auto app = std::dynamic_pointer_cast<GtkApp>(*built);
  if (!app || !app->start({})) return nullptr;
  return app;
}

// The library calls this function anew for each repetition, so every sample has its own
// application, one untimed window and then one timed window.
void BM_PopupFirstPaint(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display (run under xvfb-run)");
    return;
  }
  const auto runtime = std::filesystem::temp_directory_path() / ("tervo-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(runtime);
  auto app = start_app(runtime);
  if (!app) {
    state.SkipWithError("the shell did not start");
    return;
  }
  WindowConfig config = labels::window_config(*labels::find("popup"));
  config.visible = true;
  const std::string probe = "document.querySelector('[data-view=\"popup\"]') !== null";
  // Opens the popup, pumps the main loop between probes until the view is in the document, and
  // closes it again. The clock stops before the close, so teardown is not in the result.
  auto open_once = [&]() -> std::chrono::nanoseconds {
    const auto begin = std::chrono::steady_clock::now();
    auto window = app->create_window(config);
    if (!window) return std::chrono::nanoseconds::zero();
    while (app->evaluate("popup", probe, 5s).value_or("") != "true") app->pump_until([] { return false; }, 1ms);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    (void)(*window)->close();
    // The label has to be free again before the next call creates a window under it.
    app->pump_until([&] { return app->window("popup") == nullptr; }, 5s);
    return elapsed;
  };
  open_once();  // warms the web process and the caches
  // Manual time is given in seconds: a run of 120 ms is reported as 0.12.
  for (auto _ : state) state.SetIterationTime(std::chrono::duration<double>(open_once()).count());
  // The application was started on the runtime directory, so it shuts down before that directory
  // is removed.
  app->shutdown();
  std::filesystem::remove_all(runtime);
}
BENCHMARK(BM_PopupFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);

}  // namespace
}  // namespace tervo::shell::gtk

BENCHMARK_MAIN();
