// The whole engine as a copy meets it (detection, then the suggested
// actions) over hostile texts of 786,432 characters: money amounts and
// measurements repeated, one character per line, runs that the extractors
// and detectors would otherwise meet many times over. The goal for each is
// 200 ms of engine time on a loaded 2-core machine; the `goal_ms` counter
// carries it beside the figure.
//
// Names: `hostile/<shape>/<characters>`; a quarter size runs too, so a cost
// that grows faster than the text shows as a ratio above 4.
//
// A resident program meets a hostile copy once, in a process that has read
// only ordinary texts before. `hostile-first/<shape>` measures that first
// call: each iteration starts this program anew (`--first-call <shape>`),
// which reads a few ordinary texts, then the shape at full size, once, and
// reports the time of that first call. Its counters: `detect_ms`, the
// detection alone; `cpu_ms`, the CPU time of the first call (the kernel's
// included), which a busy machine does not inflate; `faults`, the pages the
// first call touched for the first time; `warm_ms`, the next call, on the
// text with one more space. Run them alone with
// --benchmark_filter=hostile-first, on one core with `taskset -c 0`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/bench/repeat_text.h"
#include "engine/src/create.h"
#include "engine/src/engine.h"

extern char** environ;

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

// ---- first calls, one process each ----------------------------------------

using Ms = std::chrono::duration<double, std::milli>;

// Ordinary copies of the kinds a program meets before a hostile one.
const std::vector<std::string>& ordinary_texts() {
  static const std::vector<std::string> all = {
      "Meeting moved to Thursday at 10:30, see you there.",
      "https://example.org/articles/42?utm_source=mail",
      "anna@example.org",
      "Total: $1,234.56 (incl. 19% VAT)",
      "{\"name\": \"Tervo\", \"version\": [1, 10, 0], \"ok\": true}",
      "for (int i = 0; i < n; ++i) {\n  sum += values[i];\n}\n",
      "12 km in 1.5 h, 70 °F outside",
      "2024-03-15 10:00:00 UTC",
      "name,amount\nA,1\nB,2\n",
      "# Notes\n\n- first\n- second\n",
  };
  return all;
}

// The CPU time of the calling thread, the kernel's share included.
Ms thread_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Ms(static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6);
}

// Pages the process touched for the first time so far.
long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The child's part: the first call of `shape` after the ordinary texts, and
// the call after it. Prints "<first> <detect> <warm>" in milliseconds.
int first_call(std::string_view shape) {
  const Maker* make = nullptr;
  for (const auto& [name, maker] : shapes()) {
    if (name == shape) make = &maker;
  }
  if (make == nullptr) {
    std::fprintf(stderr, "no hostile shape named %.*s\n", static_cast<int>(shape.size()), shape.data());
    return 2;
  }
  const TervoEngine engine = create_tervo_engine();
  const RawWindowInfo notes{"Notes", "notes", std::nullopt};
  std::size_t actions = 0;
  for (const std::string& text : ordinary_texts()) {
    const RawInput input{text, notes, std::nullopt};
    actions += engine.suggest(input.text, engine.detect(input)).size();
  }
  const std::string text = (*make)(kFull);
  const std::string again = text + ' ';
  using Clock = std::chrono::steady_clock;
  auto call = [&](const std::string& t, Ms* detect_took, Ms* cpu) {
    const RawInput input{t, notes, std::nullopt};
    const Ms cpu_start = thread_cpu();
    const auto start = Clock::now();
    const Detection detection = engine.detect(input);
    if (detect_took) *detect_took = Clock::now() - start;
    actions += engine.suggest(input.text, detection).size();
    const Ms took = Clock::now() - start;
    if (cpu) *cpu = thread_cpu() - cpu_start;
    return took;
  };
  Ms detect{};
  Ms cpu{};
  const long faults_before = minor_faults();
  const Ms first = call(text, &detect, &cpu);
  const long faults_first = minor_faults() - faults_before;
  const Ms warm = call(again, nullptr, nullptr);
  benchmark::DoNotOptimize(actions);
  std::printf("%.3f %.3f %.3f %.3f %ld\n", first.count(), detect.count(), warm.count(), cpu.count(), faults_first);
  return 0;
}

struct FirstCall {
  double first_ms = 0;
  double detect_ms = 0;
  double warm_ms = 0;
  double cpu_ms = 0;
  double faults = 0;
};

// Runs this program as a child for one first call of `shape`.
std::optional<FirstCall> run_first_call(const std::string& shape) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string self = "/proc/self/exe";
  std::string flag = "--first-call";
  std::string name = shape;
  char* argv[] = {self.data(), flag.data(), name.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      reply.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  FirstCall call;
  if (std::sscanf(reply.c_str(), "%lf %lf %lf %lf %lf", &call.first_ms, &call.detect_ms, &call.warm_ms, &call.cpu_ms,
                  &call.faults) != 5)
    return std::nullopt;
  return call;
}

void run_first(benchmark::State& state, const std::string& shape) {
  FirstCall sum;
  for (auto _ : state) {
    const auto call = run_first_call(shape);
    if (!call) {
      state.SkipWithError("the child process failed");
      return;
    }
    state.SetIterationTime(call->first_ms / 1000.0);
    sum.detect_ms += call->detect_ms;
    sum.warm_ms += call->warm_ms;
    sum.cpu_ms += call->cpu_ms;
    sum.faults += call->faults;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["detect_ms"] = sum.detect_ms / n;
  state.counters["warm_ms"] = sum.warm_ms / n;
  state.counters["cpu_ms"] = sum.cpu_ms / n;
  state.counters["faults"] = sum.faults / n;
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
    benchmark::RegisterBenchmark(("hostile-first/" + name + "/" + std::to_string(kFull)).c_str(),
                                 [name](benchmark::State& s) { run_first(s, name); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  }
  return 0;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--first-call") return first_call(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
