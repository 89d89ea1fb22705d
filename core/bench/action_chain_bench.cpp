// The action service as the user waits on it, over a real database and the
// real engine (its classifier too): the offer for a 64 KB item, and a
// three-step chain (minify, prettify, JSON to YAML) applied to a JSON text
// of 786,432 characters (the classify cap), with a quarter and a half of it
// to show that the cost grows linearly. The apply stores its derived item,
// as it does for the user.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/src/actions/actions_backend.h"
#include "core/tests/actions/host_fakes.h"
#include "core/tests/support/items_db.h"
#include "engine/src/create.h"

namespace {

namespace actions = tervo::actions;
namespace test = tervo::test;
namespace dto = tervo::dto;

constexpr std::size_t kChainBenchCapChars = 786'432;
constexpr std::size_t kOfferBenchBytes = 64 * 1024;

std::shared_ptr<const tervo::engine::TervoEngine> bench_engine() {
  static const auto engine = std::make_shared<const tervo::engine::TervoEngine>(tervo::engine::create_tervo_engine());
  return engine;
}

// The engine's own prettified form of an object of string members.
std::string prettified(std::size_t keys, std::size_t value_chars, std::size_t last_extra) {
  std::string compact = "{";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i > 0) compact += ',';
    compact += "\"k" + std::to_string(100000 + i) + "\":\"";
    const std::size_t n = value_chars + (i + 1 == keys ? last_extra : 0);
    for (std::size_t c = 0; c < n; ++c) compact += static_cast<char>('a' + (c + i) % 26);
    compact += '"';
  }
  compact += '}';
  tervo::engine::RawInput input;
  input.text = compact;
  auto out = bench_engine()->apply_action(input, "prettify-json");
  return out ? out->text : compact;
}

// A prettified JSON text of exactly `chars` characters (ASCII), so that the
// chain's minify and prettify give it back at the same size for its last step.
std::string json_of_chars(std::size_t chars) {
  const std::size_t keys = chars / 400;
  const std::string first = prettified(keys, 380, 0);
  if (first.size() >= chars) return first;
  return prettified(keys, 380, chars - first.size());
}

struct ActionBench {
  test::ItemsDb items;
  std::shared_ptr<tervo::backend::Backend> backend;
  test::HostFakes fakes{items.dir.path()};
  std::vector<std::function<void()>> background;
  std::unique_ptr<actions::ActionsBackend> service;

  ActionBench() {
    auto events = std::make_shared<test::RecordingEvents>();
    backend = std::make_shared<tervo::backend::Backend>(tervo::backend::BackendParts{
        .engine_version = "2.6.0",
        .db = items.db,
        .classifier = tervo::backend::engine_processor(bench_engine()),
        .id_generator = test::counting_ids(),
        .clock = test::ManualClock{}.clock(),
        .events = events,
        .blob_remover = std::nullopt,
        .copies_remover = {},
    });
    service = std::make_unique<actions::ActionsBackend>(
        items.db.write, items.db.reader1, items.db.reader2, backend, bench_engine(),
        actions::build_host_registry(fakes.deps()), "2.6.0", [] { return std::vector<std::string>{}; },
        [this](std::function<void()> job) { background.push_back(std::move(job)); });
  }
  void store(const std::string& id, const std::string& text) { test::insert_text_row(items.writer(), id, text, 1000); }
};

void BM_ActionsOffer64KB(benchmark::State& state) {
  ActionBench bench;
  const std::string text = json_of_chars(kOfferBenchBytes);
  bench.store("OFFER", text);
  std::size_t offered = 0;
  for (auto _ : state) {
    auto result = bench.service->process("OFFER", nullptr, std::nullopt, dto::Surface::SmartPaste);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    offered = result->actions.size();
    state.PauseTiming();
    bench.background.clear();
    state.ResumeTiming();
  }
  state.counters["actions"] = static_cast<double>(offered);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ActionsOffer64KB)->Unit(benchmark::kMillisecond);

void BM_ThreeStepChainApply(benchmark::State& state) {
  ActionBench bench;
  const std::size_t chars = kChainBenchCapChars / static_cast<std::size_t>(state.range(0));
  const std::string text = json_of_chars(chars);
  bench.store("CHAIN", text);
  const std::vector<std::string> chain = {"engine:minify-json", "engine:prettify-json", "engine:json-to-yaml"};
  for (auto _ : state) {
    auto result = bench.service->apply("CHAIN", chain, std::nullopt, dto::Surface::History);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["chars"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// 4: a quarter of the cap, 2: a half, 1: the whole.
BENCHMARK(BM_ThreeStepChainApply)->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
