// The format detectors and the heuristic language detector, run as the
// detection pipeline runs them, over ordinary inputs of 1 KB, 64 KB and
// 786,432 characters and over adversarial inputs of 98,304 and 786,432
// characters. Linear cost shows as a steady bytes-per-second figure across
// sizes. The per-detector family splits the largest inputs by detector; the
// engine family runs the whole TervoEngine::detect (context resolution and
// every registered extractor too) over the ordinary inputs.
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/core/interfaces.h"
#include "engine/src/create.h"
#include "engine/src/detectors/code_detector.h"
#include "engine/src/detectors/csv_detector.h"
#include "engine/src/detectors/json_detector.h"
#include "engine/src/detectors/markdown_detector.h"
#include "engine/src/detectors/markup_detector.h"
#include "engine/src/detectors/timestamp_detector.h"
#include "engine/src/detectors/url_detector.h"
#include "engine/src/detectors/yaml_detector.h"
#include "engine/src/language_detectors/heuristic.h"

namespace {

using namespace tervo::engine;

constexpr std::size_t kLarge = 786432;

// Repeats `unit(i)` until `size` bytes are reached, cuts at the last line
// break that fits and pads with spaces to exactly `size` (all ASCII, so bytes
// are characters).
std::string fill(std::size_t size, const std::function<std::string(std::size_t)>& unit) {
  // The loop overshoots and resize cuts back, so the search for a line break sees only text within
  // the size. A unit that returned an empty string would never end the loop.
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += unit(i);
  out.resize(size);
  const std::size_t nl = out.rfind('\n');
  // The cut drops the line break itself: with size 1024 and the last break at offset 1000, 1000
  // characters stay and 24 spaces follow. If the last break lies in the first half, the text keeps
  // its mid-line cut, as it would otherwise become mostly padding.
  if (nl != std::string::npos && nl > size / 2) out.resize(nl);
  out.append(size - out.size(), ' ');
  return out;
}

// Adds only whole items, so the array is complete at every size, and the padding after the bracket
// is white space that JSON allows. The size must be at least 3, the length of an empty array as
// written here.
std::string json_document(std::size_t size) {
  std::string out = "[";
  for (std::size_t i = 0;; ++i) {
    std::string item = "\n  {\"id\": " + std::to_string(i) + ", \"name\": \"item " + std::to_string(i) +
                       "\", \"tags\": [\"a\", \"b\"], \"price\": 12.5, \"active\": true}";
    // The 3 reserves room for a comma and the closing line feed and bracket. It keeps the padding
    // length below from wrapping around, since that subtraction is unsigned.
    if (out.size() + item.size() + 3 > size) break;
    if (i > 0) out += ',';
    out += item;
  }
  out += "\n]";
  out.append(size - out.size(), ' ');
  return out;
}

// Each full row has five fields, the last one quoted with a comma inside, so splitting on bare
// commas would give six.
std::string csv_table(std::size_t size) {
  return fill(size, [](std::size_t i) {
    return "row" + std::to_string(i) + ",Widget " + std::to_string(i % 97) + ",12.50,3,\"note, quoted\"\n";
  });
}

// The cut in fill can fall at any line break, so the last section may end inside its code fence.
std::string markdown_page(std::size_t size) {
  return fill(size, [](std::size_t i) {
    return "## Section " + std::to_string(i) + "\n\nSome **bold** words, a [link](https://example.com/" +
           std::to_string(i) +
           ") and `code` spans with `more`.\n\n- first item\n- second item\n\n```\nlet x = " + std::to_string(i) +
           ";\n```\n\n";
  });
}

std::string source_file(std::size_t size) {
  return fill(size, [](std::size_t i) {
    const std::string n = std::to_string(i);
    return "// Adds the values of item " + n + ".\nfunction add" + n +
           "(a, b) {\n  if (a === null) {\n    return b;\n  }\n  const total = a + b;\n  console.log(total);\n"
           "  return total;\n}\n\n";
  });
}

std::string prose(std::size_t size) {
  return fill(size, [](std::size_t i) {
    return "The weather was fine on day " + std::to_string(i) +
           ", so we walked along the river and talked about the plans for the coming week.\n"
           "Nobody expected the bridge to be closed, but we found another way home before dark.\n\n";
  });
}

// The last copy of the unit may be cut short: five-character units in 98,304 characters give
// 19,660 whole copies and four characters more. The unit must not be empty, or the loop would not
// end.
std::string repeat(std::size_t size, std::string_view unit) {
  std::string out;
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

// Swaps characters one for one, so the length stays exact. In json_document the line feeds stand
// between tokens, so its text is still valid JSON afterwards.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// Concatenation through append (g++ 12 warns falsely on literal + string).
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  // The views may point into temporary strings, such as the results of repeat, which live only
  // until the calling expression ends. Copying them here is what makes the result independent of
  // them.
  for (std::string_view part : parts) out.append(part);
  return out;
}

using Maker = std::function<std::string(std::size_t)>;

// The list is built on the first call, so register_all can use it during static initialization.
// The names become part of the benchmark names and of the keys in cached.
const std::vector<std::pair<std::string, Maker>>& ordinary_inputs() {
  static const std::vector<std::pair<std::string, Maker>> inputs = {
      {"json", json_document}, {"csv", csv_table}, {"markdown", markdown_page},
      {"source", source_file}, {"prose", prose},
  };
  return inputs;
}

// Each maker returns exactly n characters, so the fixed parts are subtracted from n before the
// rest is generated. These subtractions are unsigned, and n must be at least 10 for the longest
// prefix. Names must also differ from the ordinary ones, because both lists share the keys in
// cached.
const std::vector<std::pair<std::string, Maker>>& adversarial_inputs() {
  static const std::vector<std::pair<std::string, Maker>> inputs = {
      // One line without breaks.
      {"one-line-source", [](std::size_t n) { return one_line(source_file(n)); }},
      {"one-line-markdown", [](std::size_t n) { return one_line(markdown_page(n)); }},
      {"one-line-json", [](std::size_t n) { return one_line(json_document(n)); }},
      // Deep nesting, balanced and not.
      {"nested-arrays",
       [](std::size_t n) {
         // The second half takes the remainder, so an odd n still gives the full length. The sizes
         // in use are even and balance: 98,304 gives 49,152 brackets of each kind.
         return join({repeat(n / 2, "["), repeat(n - n / 2, "]")});
       }},
      {"open-braces", [](std::size_t n) { return repeat(n, "{"); }},
      {"nested-objects", [](std::size_t n) { return repeat(n, "{\"a\":"); }},
      // Long runs of one character.
      {"run-a", [](std::size_t n) { return repeat(n, "a"); }},
      {"run-star", [](std::size_t n) { return repeat(n, "*"); }},
      {"run-bracket", [](std::size_t n) { return repeat(n, "["); }},
      {"run-backquote", [](std::size_t n) { return repeat(n, "`"); }},
      {"run-dash", [](std::size_t n) { return repeat(n, "-"); }},
      {"run-hash", [](std::size_t n) { return repeat(n, "#"); }},
      {"run-quote", [](std::size_t n) { return repeat(n, "\""); }},
      {"run-lt", [](std::size_t n) { return repeat(n, "<"); }},
      {"run-comma", [](std::size_t n) { return repeat(n, ","); }},
      {"run-colon", [](std::size_t n) { return repeat(n, ":"); }},
      {"run-slash", [](std::size_t n) { return repeat(n, "/"); }},
      {"run-equals", [](std::size_t n) { return repeat(n, "="); }},
      {"run-space-x",
       [](std::size_t n) {
         // The x at both ends keeps the spaces inside the text, where trimming the ends cannot
         // remove them.
         return join({"x", repeat(n - 2, " "), "x"});
       }},
      {"run-newline-x",
       [](std::size_t n) {
         // At full size this makes 786,430 line breaks and so 786,431 lines, all empty but the
         // first and last.
         return join({"x", repeat(n - 2, "\n"), "x"});
       }},
      // Unbalanced quotes and fences.
      {"open-quote-csv",
       [](std::size_t n) {
         // Every row holds two quotes, so the one in front makes the total odd and turns the
         // pairing around: it closes at the quote before the note, and the quote after the note
         // opens a field that runs into the next row.
         return join({"\"", csv_table(n - 1)});
       }},
      {"quote-lines-tsv", [](std::size_t n) { return repeat(n, "\"a\n\"\"b\t"); }},
      {"open-fence",
       [](std::size_t n) {
         // The prose contains no backquote, so the fence stays open to the end. The docstring,
         // comment and heredoc cases below work alike, as the prose has none of their closing
         // marks either.
         return join({"```\n", prose(n - 4)});
       }},
      {"fence-lines", [](std::size_t n) { return repeat(n, "```\n"); }},
      {"open-docstring",
       [](std::size_t n) {
         return join({"\"\"\"\n", prose(n - 4)});
       }},
      {"open-comment",
       [](std::size_t n) {
         return join({"/*\n", prose(n - 3)});
       }},
      {"open-heredoc",
       [](std::size_t n) {
         return join({"cat <<EOF\n", prose(n - 10)});
       }},
      // Shapes the patterns search hard.
      {"glued-bold", [](std::size_t n) { return repeat(n, "a**b"); }},
      {"image-links", [](std::size_t n) { return repeat(n, "![a](b)"); }},
      {"brackets-close",
       [](std::size_t n) {
         // The only closing part stands at the very end, so all of the 786,428 opening brackets at
         // full size are possible starts for it.
         return join({repeat(n - 4, "["), "](x)"});
       }},
      {"import-lines", [](std::size_t n) { return repeat(n, "import a\n"); }},
      {"dash-rows", [](std::size_t n) { return repeat(n, "-- "); }},
      {"key-lines", [](std::size_t n) { return repeat(n, "key: value\n"); }},
      {"separators", [](std::size_t n) { return repeat(n, "---\n"); }},
      {"calls", [](std::size_t n) { return repeat(n, "f(x)"); }},
      {"with-as",
       [](std::size_t n) {
         // The only colon is the last character, so a search that starts at any "with" and needs a
         // colon has to cross the rest of the text.
         return join({repeat(n - 1, "with a "), ":"});
       }},
  };
  return inputs;
}

// Owns one instance of each detector. The language detector stands apart from the list because it
// needs the signal of a format detector as input.
struct Detectors {
  std::vector<std::unique_ptr<FormatDetector>> formats;
  language_detectors::HeuristicLanguageDetector language;

  Detectors() {
    // Run order of the pipeline (ascending priority).
    formats.push_back(std::make_unique<detectors::UrlDetector>());
    formats.push_back(std::make_unique<detectors::JsonDetector>());
    formats.push_back(std::make_unique<detectors::TimestampDetector>());
    formats.push_back(std::make_unique<detectors::YamlDetector>());
    formats.push_back(std::make_unique<detectors::CsvDetector>());
    formats.push_back(std::make_unique<detectors::MarkdownDetector>());
    formats.push_back(std::make_unique<detectors::MarkupDetector>());
    formats.push_back(std::make_unique<detectors::CodeDetector>());
  }
};

// The instance lasts until the program exits, which the detector benchmarks depend on: they keep
// references to its elements. register_all makes the first call, so construction falls outside the
// timed loops.
const Detectors& all() {
  static const Detectors d;
  return d;
}

// Runs every format detector whatever the earlier ones found, and returns a count that depends on
// all the calls, so none can be optimized away. With a markdown signal, a code signal and a
// recognized language, the result is 3.
std::size_t detect_all(std::string_view text, const AppContext& source) {
  const DetectInput input{text, source, nullptr};
  std::size_t signals = 0;
  for (const auto& d : all().formats) {
    if (auto signal = d->detect(input)) {
      ++signals;
      // The language detector runs only after a code signal, so its cost shows only for texts
      // taken as code. has_value adds 1 or 0.
      if (signal->category == FormatCategory::Code) signals += all().language.detect(input, *signal).has_value();
    }
  }
  return signals;
}

void run(benchmark::State& state, const std::string& text) {
  const AppContext source;
  for (auto _ : state) benchmark::DoNotOptimize(detect_all(text, source));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Leaves out the language detector even when the signal is code, so the single figures for a text
// need not add up to the time of detect_all.
void run_one(benchmark::State& state, const FormatDetector& detector, const std::string& text) {
  const AppContext source;
  const DetectInput input{text, source, nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(detector.detect(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Builds a text when a benchmark first asks for it and keeps it for later runs and families. The
// argument is evaluated before the timed loop starts. An existing key returns the stored text and
// ignores the maker, so a name must stand for one maker. The map has no lock, which is enough
// while the benchmarks run on one thread.
const std::string& cached(const std::string& key, const Maker& make, std::size_t size) {
  static std::map<std::string, std::string> texts;
  auto [it, inserted] = texts.try_emplace(key + "/" + std::to_string(size));
  if (inserted) it->second = make(size);
  // Inserting into a std::map does not move existing elements, so references handed out earlier
  // stay valid.
  return it->second;
}

void run_engine(benchmark::State& state, const std::string& text) {
  // Created once, on the first run and before its loop, so the setup of the engine is not part of
  // the measured time.
  static const TervoEngine engine = create_tervo_engine();
  const RawInput input{text, RawWindowInfo{"Code", "notes — demo", std::nullopt}, std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(engine.detect(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Registers 430 benchmarks: 15 each for the engine and detect families (5 inputs at 3 sizes), 72
// adversarial (36 at 2 sizes) and 328 for single detectors (8 on 41 inputs). No text is generated
// here, only when a benchmark runs.
int register_all() {
  for (const auto& [name, make] : ordinary_inputs()) {
    for (std::size_t size : {std::size_t{1024}, std::size_t{65536}, kLarge}) {
      // Name, maker and size are captured by copy because the benchmark runs after this function
      // has returned.
      benchmark::RegisterBenchmark(("engine/" + name + "/" + std::to_string(size)).c_str(), [name, make, size](
                                                                                                benchmark::State& s) {
        run_engine(s, cached(name, make, size));
      })->Unit(benchmark::kMicrosecond);
    }
  }
  for (const auto& [name, make] : ordinary_inputs()) {
    for (std::size_t size : {std::size_t{1024}, std::size_t{65536}, kLarge}) {
      benchmark::RegisterBenchmark(("detect/" + name + "/" + std::to_string(size)).c_str(), [name, make, size](
                                                                                                benchmark::State& s) {
        // Uses the same key as the engine family, so both measure the same stored text and their
        // figures can be compared directly.
        run(s, cached(name, make, size));
      })->Unit(benchmark::kMicrosecond);
    }
  }
  for (const auto& [name, make] : adversarial_inputs()) {
    // The sizes differ by a factor of 8, so linear work takes about 8 times as long on the larger
    // one and quadratic work about 64 times.
    for (std::size_t size : {kLarge / 8, kLarge}) {
      benchmark::RegisterBenchmark(("adversarial/" + name + "/" + std::to_string(size)).c_str(),
                                   [name, make, size](benchmark::State& s) { run(s, cached(name, make, size)); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  // Each detector alone on the largest inputs.
  std::vector<std::pair<std::string, Maker>> every = ordinary_inputs();
  // Both iterators come from the same static list, since the function returns a reference. A list
  // returned by value would give iterators of two different vectors.
  every.insert(every.end(), adversarial_inputs().begin(), adversarial_inputs().end());
  for (std::size_t i = 0; i < all().formats.size(); ++i) {
    for (const auto& [name, make] : every) {
      // The reference leads to an object owned by all(), so it can be captured as such, while name
      // and maker come from the local list and must be copied.
      const FormatDetector& detector = *all().formats[i];
      benchmark::RegisterBenchmark(
          ("detector/" + std::string(detector.id()) + "/" + name).c_str(),
          [&detector, name, make](benchmark::State& s) { run_one(s, detector, cached(name, make, kLarge)); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}

// Its initializer runs the registration during static initialization, before main starts the
// benchmarks. The value itself carries no meaning.
const int registered = register_all();

}  // namespace
