// find_all over a 786,432-character mixed text (prose, code, e-mail
// addresses, numbers, some non-ASCII letters and CRLF line ends).
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "base/utf8.h"
#include "engine/src/core/regex.h"

namespace {

using tervo::engine::Regex;

// Counted in characters, not bytes: the non-ASCII letters take two or three bytes each, so the
// text is larger in bytes than this number.
constexpr std::size_t kChars = 786432;

const std::string& subject() {
  // Built on the first call and then shared by all benchmarks. Callers fetch it before their timed
  // loop, so building it is not measured.
  static const std::string text = [] {
    const std::string lines[] = {
        "Dear team, the café's naïve budget is €1,234.56 (see https://example.com/q?id=7).\r\n",
        "fn main() { let total = items.iter().map(|x| x.price).sum::<f64>(); }\n",
        "Contact: jane.doe@example.org or ops+alerts@mail.example.co.uk by 2024-05-17T09:30Z\n",
        "    if (count > 10 && ready) { console.log(\"done\"); return 42; }\n",
        "Straße 12 — Zürich · 3 km from the 127.0.0.1 node; 50 % off, ±3 °C\r\n",
    };
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0;; ++i) {
      const std::string& line = lines[i % std::size(lines)];
      std::size_t n = tervo::utf8::char_count(line);
      // A line that no longer fits whole is replaced by one-character filler, which makes the
      // total exactly kChars. With 786,400 characters so far and a line of 84, 32 letters x are
      // added.
      if (chars + n > kChars) {
        out.append(kChars - chars, 'x');
        break;
      }
      out += line;
      chars += n;
    }
    return out;
  }();
  return text;
}

void run(benchmark::State& state, const char* pattern) {
  auto re = Regex::compile(pattern);
  // Must return before the loop, because re holds no regex to dereference here.
  if (!re) {
    state.SkipWithError("pattern did not compile");
    return;
  }
  const std::string& text = subject();
  std::size_t found = 0;
  for (auto _ : state) {
    auto spans = re->find_all(text);
    // Each pass searches the same text, so the count left by the last pass stands for all of them.
    found = spans.size();
    benchmark::DoNotOptimize(spans.data());
  }
  state.counters["matches"] = static_cast<double>(found);
  // Bytes per pass times passes, from which the library reports a throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same search without storing the spans: the matching cost alone.
void BM_UnicodeWordsCountOnly(benchmark::State& state) {
  // The same pattern as BM_UnicodeWords, so the difference between the two is the cost of keeping
  // the spans.
  auto re = Regex::compile(R"(\w+)");
  const std::string& text = subject();
  for (auto _ : state) benchmark::DoNotOptimize(re->count(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// An extractor's loop: search again from each match end with find(start).
void BM_EmailFindFromOffsets(benchmark::State& state) {
  // The same pattern as BM_Email, which makes restarting from offsets comparable with a single
  // find_all.
  auto re = Regex::compile(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})");
  const std::string& text = subject();
  for (auto _ : state) {
    std::size_t n = 0;
    // Taking at least start + 1 moves the search on even after an empty match, whose end equals
    // its start; without it such a match would repeat forever. A match from 9 to 29 continues at
    // 29.
    for (std::size_t pos = 0; auto m = re->find(text, pos); ++n) pos = std::max(m->start + 1, m->end);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Email(benchmark::State& s) { run(s, R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"); }
void BM_UnicodeWordBoundaryKeywords(benchmark::State& s) {
  // The closing \b makes the keywords whole words: "done" in the subject is not taken as "do".
  // Only the fourth line holds a listed keyword, "if".
  run(s, R"(\b(if|else|for|while|switch|case|break|continue|try|catch|throw|do|finally|match)\b)");
}
void BM_AsciiWordBoundaryIp(benchmark::State& s) {
  // Each number is limited to 0 to 255 by its alternatives: 127 falls to the third one, while for
  // 256 that one stops after 25 and finds no dot. The (?-u:) groups make only the boundaries
  // ASCII.
  run(s,
      R"((?-u:\b)(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(?-u:\b))");
}
void BM_UnicodeWhiteSpaceRuns(benchmark::State& s) { run(s, R"(\s+)"); }
void BM_UnicodeWords(benchmark::State& s) { run(s, R"(\w+)"); }
// The R flag lets $ stand before \r\n as well as before \n. \S cannot consume the \r, so without
// the flag words before a CRLF would not match.
void BM_CrlfLineEnds(benchmark::State& s) { run(s, R"(\S+(?mR:$))"); }
void BM_VerboseNumbers(benchmark::State& s) {
  // Under (?x) the spaces and line breaks in the pattern are layout only. In the subject
  // "€1,234.56" matches whole through the grouped alternative, while "50 % off" gives just "50",
  // since the percent sign must follow directly.
  run(s,
      "(?x)\n"
      "  [-+]? [$€£¥¢]?\n"
      "  (?: \\d{1,3}(?:,\\d{3})+(?:\\.\\d+)? | \\d+(?:\\.\\d+)? | \\.\\d+ )\n"
      "  (?:[eE][-+]?\\d+)? %?\n");
}
// The subject has no lower-case z, so every match is empty and the search has to advance by
// itself.
void BM_EmptyMatches(benchmark::State& s) { run(s, R"(z*)"); }

BENCHMARK(BM_Email)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeWordBoundaryKeywords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiWordBoundaryIp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeWhiteSpaceRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrlfLineEnds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerboseNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeWordsCountOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmailFindFromOffsets)->Unit(benchmark::kMillisecond);

}  // namespace
