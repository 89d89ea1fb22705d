// Context resolution against the built-in rules: every call walks all 224.
#include <benchmark/benchmark.h>

#include "engine/src/context/built_in_rules.h"
#include "engine/src/context/context_registry.h"
#include "engine/src/context/window_title.h"

namespace {

using tervo::engine::RawWindowInfo;
namespace context = tervo::engine::context;

// With neither a title nor a URL set, the application name is all the rules can match on. Rules
// and window are prepared before the loop, so an iteration times resolve_app_context alone.
void BM_ResolveDesktopApp(benchmark::State& state) {
  const auto& rules = context::RULES();
  const RawWindowInfo window{"Slack", std::nullopt, std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(context::resolve_app_context(rules, window));
}
BENCHMARK(BM_ResolveDesktopApp);

void BM_ResolveBrowserPage(benchmark::State& state) {
  const auto& rules = context::RULES();
  // Title and URL are both set, so rules that test either one have text to work on.
  const RawWindowInfo window{"Google Chrome", "Budget - Google Sheets",
                             "https://docs.google.com/spreadsheets/d/1abc/edit#gid=0"};
  for (auto _ : state) benchmark::DoNotOptimize(context::resolve_app_context(rules, window));
}
BENCHMARK(BM_ResolveBrowserPage);

void BM_ResolveEditorWithFile(benchmark::State& state) {
  const auto& rules = context::RULES();
  // The file name sits between a leading marker and a line number, with a second title part after
  // the dash.
  const RawWindowInfo window{"Code", "● README.md:12 — tervo", std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(context::resolve_app_context(rules, window));
}
BENCHMARK(BM_ResolveEditorWithFile);

// Times title parsing without any rules: server.go follows a path and a marker, carries the suffix
// :42:7 and precedes two more parts.
void BM_ExtractFilename(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(context::extract_filename("~/src/app/● server.go:42:7 — app — Zed"));
  }
}
BENCHMARK(BM_ExtractFilename);

}  // namespace
