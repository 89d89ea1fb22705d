// The whole engine as a copy meets it (detection, then the suggested
// actions) over hostile texts of 786,432 characters: money amounts and
// measurements repeated, one character per line, runs that the extractors
// and detectors would otherwise meet many times over. The goal for each is
// 200 ms of engine time on a loaded 2-core machine; the `goal_ms` counter
// carries it beside the figure.
//
// Names: `hostile/<shape>/<characters>`; a quarter size runs too, so a cost
// that grows faster than the text shows as a ratio above 4.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/bench/repeat_text.h"
#include "engine/src/create.h"
#include "engine/src/engine.h"

namespace {

using namespace tervo::engine;

using tervo::engine::bench::kFull;
using tervo::engine::bench::repeat;

using Maker = std::function<std::string(std::size_t)>;

const std::vector<std::pair<std::string, Maker>>& shapes() {
  static const std::vector<std::pair<std::string, Maker>> all = {
      {"repeated-money", [](std::size_t n) { return repeat(n, "$12.50 "); }},
      {"repeated-money-lines", [](std::size_t n) { return repeat(n, "Total: $1,234.56\n"); }},
      {"repeated-currency-codes", [](std::size_t n) { return repeat(n, "12 USD 7 EUR "); }},
      {"repeated-euro-suffix", [](std::size_t n) { return repeat(n, "1.234,56 € "); }},
      {"glued-money", [](std::size_t n) { return repeat(n, "$1$2$3"); }},
      {"short-money", [](std::size_t n) { return repeat(n, "$1,"); }},
      {"short-money-suffix", [](std::size_t n) { return repeat(n, "1 $,"); }},
      {"short-money-euro", [](std::size_t n) { return repeat(n, "€1;"); }},
      {"short-money-code", [](std::size_t n) { return repeat(n, "1 USD,"); }},
      {"repeated-measurements", [](std::size_t n) { return repeat(n, "12 km 3.5 kg 70 °F "); }},
      {"glued-measurements", [](std::size_t n) { return repeat(n, "1km2kg"); }},
      {"char-per-line", [](std::size_t n) { return repeat(n, "a\n"); }},
      {"mixed-char-per-line", [](std::size_t n) { return repeat(n, "a\n1\n-\n{\n$\n"); }},
      {"digit-per-line", [](std::size_t n) { return repeat(n, "7\n"); }},
      {"empty-lines", [](std::size_t n) { return repeat(n, "\n"); }},
      {"csv-cells", [](std::size_t n) { return repeat(n, "1,"); }},
      {"numbers", [](std::size_t n) { return repeat(n, "12 "); }},
      {"emails", [](std::size_t n) { return repeat(n, "a@b.co "); }},
      {"urls", [](std::size_t n) { return repeat(n, "https://a.example/x?y=1 "); }},
      {"timestamps", [](std::size_t n) { return repeat(n, "2024-03-15 10:00 "); }},
  };
  return all;
}

const std::string& cached(const std::string& key, const Maker& make, std::size_t size) {
  static std::map<std::string, std::string> texts;
  auto [it, inserted] = texts.try_emplace(key + "/" + std::to_string(size));
  if (inserted) it->second = make(size);
  return it->second;
}

// The engine keeps the amounts and measurements of the last long text it
// read; the iterations take the text and the same text with one more space
// at its end in turn, so that each one reads its text afresh.
void run(benchmark::State& state, const std::string& text) {
  static const TervoEngine engine = create_tervo_engine();
  const std::string other = text + ' ';
  const RawInput inputs[2] = {{text, RawWindowInfo{"Notes", "notes", std::nullopt}, std::nullopt},
                              {other, RawWindowInfo{"Notes", "notes", std::nullopt}, std::nullopt}};
  std::size_t actions = 0;
  std::size_t turn = 0;
  for (auto _ : state) {
    const RawInput& input = inputs[turn++ % 2];
    const Detection detection = engine.detect(input);
    actions = engine.suggest(input.text, detection).size();
    benchmark::DoNotOptimize(actions);
  }
  state.counters["actions"] = static_cast<double>(actions);
  state.counters["goal_ms"] = 200;
}

const int registered = [] {
  for (const auto& [name, make] : shapes()) {
    for (const std::size_t size : {kFull / 4, kFull}) {
      benchmark::RegisterBenchmark(("hostile/" + name + "/" + std::to_string(size)).c_str(),
                                   [name, make, size](benchmark::State& s) { run(s, cached(name, make, size)); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.05)
          // The patterns compile once per process, at their first use: a
          // warm-up keeps that out of the first shape's figure.
          ->MinWarmUpTime(0.05);
    }
  }
  return 0;
}();

}  // namespace
