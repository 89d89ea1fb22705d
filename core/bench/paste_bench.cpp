// The two paste paths the user waits on, in the assembled program over the
// in-process shell and the memory platform: the Smart Paste shortcut until
// the popup shows with its payload (warm: the popup window exists and the
// page is ready), and a paste-next press until its paste chord is posted.
#include <atomic>
#include <chrono>

#include <benchmark/benchmark.h>

#include "core/src/database/db.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/paste/stack_press.h"
#include "core/src/windows/smart_paste_summon.h"
#include "core/tests/support/items_db.h"
#include "core/tests/support/started_app.h"

namespace {

constexpr std::int32_t kBenchEditor = 7171;

tervo::test::StartConfig trusted_start() {
  tervo::test::StartConfig config;
  config.trusted = true;
  return config;
}

// The program with an editor in front and a few stored texts.
struct PasteBenchApp {
  tervo::test::Started started{trusted_start()};

  PasteBenchApp() {
    shell_monitor();
    started.windows().set_front(
        tervo::platform::FrontWindow{kBenchEditor, "Editor", "/usr/bin/editor", "editor", 100, 100, 800, 600});
    started.focus().add_process(kBenchEditor);
    started.focus().set_front(kBenchEditor);
    auto db = started.app().try_state<tervo::db::Db>();
    auto conn = db->write->lock();
    for (int i = 0; i < 20; ++i) {
      tervo::test::insert_text_row(*conn, "ITEM" + std::to_string(i), "stored text number " + std::to_string(i),
                                   1000 + i);
    }
  }
  void shell_monitor() {
    tervo::shell::Monitor m;
    m.size = {1920, 1080};
    m.work_area = {{0, 0}, {1920, 1080}};
    started.app().set_monitors({m});
  }
};

void BM_SmartPasteShortcutToShownPopup(benchmark::State& state) {
  PasteBenchApp bench;
  auto& app = bench.started.app();
  auto session = app.try_state<tervo::smart_paste::PopupSession>();
  (void)bench.started.call("popup", "smart_paste_notify_ready");
  auto shown = [&] {
    auto panel = app.panel_snapshot("popup");
    return panel && panel->visible;
  };
  for (auto _ : state) {
    tervo::smart_paste::on_press(app);
    app.pump_until(shown, std::chrono::seconds(5));
    state.PauseTiming();
    if (!shown()) state.SkipWithError("the popup did not show");
    tervo::smart_paste::on_press(app);  // dismisses it again
    bench.started.settle();
    app.take_events();
    state.ResumeTiming();
  }
  (void)session;
}
BENCHMARK(BM_SmartPasteShortcutToShownPopup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PasteNextPressToPostedChord(benchmark::State& state) {
  PasteBenchApp bench;
  auto& app = bench.started.app();
  std::atomic<int> posted{0};
  bench.started.keyboard().set_on_paste([&] {
    posted.fetch_add(1);
    app.wake();
  });
  // The pause after a posted chord belongs to the next press, not this one.
  tervo::paste_stack::PressTiming timing;
  timing.sleep = [](std::chrono::milliseconds span) {
    if (span.count() < 100) std::this_thread::sleep_for(span);
  };
  app.manage(std::make_shared<tervo::paste_stack::PressTiming>(timing));
  (void)bench.started.call("stack", "paste_stack_set_open", R"({"open":true})");
  (void)bench.started.call("stack", "paste_stack_add", R"({"itemId":"ITEM1"})");
  for (auto _ : state) {
    const int before = posted.load();
    auto press = tervo::paste_stack::start_paste(app.handle(), std::string("1"));
    app.pump_until([&] { return posted.load() > before; }, std::chrono::seconds(5));
    state.PauseTiming();
    app.pump_until([&] { return false; }, std::chrono::milliseconds(1));
    auto joined = press.join();
    if (!joined || !*joined || **joined != tervo::paste_stack::PressOutcome::Pasted) {
      state.SkipWithError("the press did not paste");
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PasteNextPressToPostedChord)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
