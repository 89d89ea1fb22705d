// Cost of the JSON text actions on one large document (50,000 keys in
// 786,432 characters at full size) and of csv-to-markdown-table on a CSV text
// of 786,432 characters, with quarter and half sizes to show that the cost
// grows linearly. Each benchmark runs the action's suggest and transform, as
// the engine does when the action is applied.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "engine/src/actions/csv_to_markdown_table.h"
#include "engine/src/actions/json_to_yaml.h"
#include "engine/src/actions/minify_json.h"
#include "engine/src/actions/prettify_json.h"

namespace {

namespace json = tervo::json;
using namespace tervo::engine;

// Large blocks stay with the allocator between iterations (see json_bench);
// TERVO_BENCH_DEFAULT_MALLOC=1 measures with the page faults included.
const bool kMallocPinned = [] {
  if (std::getenv("TERVO_BENCH_DEFAULT_MALLOC")) return false;
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

constexpr std::size_t kFullKeys = 50'000;
constexpr std::size_t kFullChars = 786'432;

// One object of `keys` members with short values of every kind: integers,
// floats, booleans, nulls, strings (some that YAML must quote or escape),
// small arrays and objects. `one_per_line` puts each member on a line of
// its own (what minify-json is offered), otherwise the text is compact (what
// prettify-json is offered). Strings are padded so that the text has exactly
// `chars` characters (all ASCII).
std::string make_json(std::size_t keys, std::size_t chars, bool one_per_line) {
  static const char* const kValues[] = {"7",         "0.5",       "true",      "null", "\"yes\"", "\"12\"", "\"a: b\"",
                                        "\"x\\ny\"", "[1,\"a\"]", "{\"i\":1}", "\"\"", "false",   "-3",     "\"ok\""};
  constexpr std::size_t kKinds = sizeof kValues / sizeof kValues[0];
  const std::string_view separator = one_per_line ? ",\n" : ",";
  std::size_t base = one_per_line ? 4 : 2;  // the braces and the line feeds inside them
  std::size_t strings = 0;
  for (std::size_t i = 0; i < keys; ++i) {
    const std::string_view v = kValues[i % kKinds];
    base += 9 + v.size() + (i > 0 ? separator.size() : 0);  // "k00000": and the value
    strings += v.front() == '"' ? 1 : 0;
  }
  const std::size_t pad = chars > base ? chars - base : 0;
  std::string doc;
  doc.reserve(chars);
  doc += one_per_line ? "{\n" : "{";
  std::size_t string_index = 0;
  for (std::size_t i = 0; i < keys; ++i) {
    if (i > 0) doc += separator;
    char key[32];
    std::snprintf(key, sizeof key, "\"k%05zu\":", i);
    doc += key;
    const std::string_view v = kValues[i % kKinds];
    if (v.front() != '"') {
      doc += v;
      continue;
    }
    doc += v.substr(0, v.size() - 1);
    doc.append(pad / strings + (string_index++ < pad % strings ? 1 : 0), 'p');
    doc += '"';
  }
  doc += one_per_line ? "\n}" : "}";
  return doc;
}

const std::string& json_document(std::int64_t divisor, bool one_per_line) {
  static const std::string compact[] = {make_json(kFullKeys / 4, kFullChars / 4, false),
                                        make_json(kFullKeys / 2, kFullChars / 2, false),
                                        make_json(kFullKeys, kFullChars, false)};
  static const std::string lines[] = {make_json(kFullKeys / 4, kFullChars / 4, true),
                                      make_json(kFullKeys / 2, kFullChars / 2, true),
                                      make_json(kFullKeys, kFullChars, true)};
  const std::size_t k = divisor == 4 ? 0 : divisor == 2 ? 1 : 2;
  return one_per_line ? lines[k] : compact[k];
}

// Rows of six comma-separated fields, some quoted with a comma, a doubled
// quote or a line break inside, padded to exactly `chars` characters.
std::string make_csv(std::size_t chars) {
  std::string csv = "id,name,city,amount,note,flag";
  for (std::size_t row = 1; csv.size() < chars; ++row) {
    char line[160];
    const char* note = row % 50 == 0   ? "\"two\nlines\""
                       : row % 7 == 0  ? "\"a, b\""
                       : row % 11 == 0 ? "\"say \"\"hi\"\"\""
                                       : "plain | text";
    std::snprintf(line, sizeof line, "\n%zu,Name %zu, City ,%zu.%02zu,%s,%s", row, row % 997, row * 37 % 100000,
                  row % 100, note, row % 2 ? "yes" : "no");
    csv += line;
  }
  csv.resize(chars);
  while (csv.back() == '\n' || csv.back() == '"') csv.pop_back();  // no cut inside a quoted field
  csv.append(chars - csv.size(), 'x');
  return csv;
}

const std::string& csv_document(std::int64_t divisor) {
  static const std::string docs[] = {make_csv(kFullChars / 4), make_csv(kFullChars / 2), make_csv(kFullChars)};
  return docs[divisor == 4 ? 0 : divisor == 2 ? 1 : 2];
}

Detection signal_detection(const std::string& text, const char* format) {
  Detection d;
  d.formats = {FormatSignal{.format = format, .category = FormatCategory::Data, .confidence = 0.95}};
  d.text_length = text.size();
  return d;
}

void set_size(benchmark::State& state, const std::string& doc) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.SetComplexityN(static_cast<std::int64_t>(doc.size()));
  state.counters["chars"] = static_cast<double>(doc.size());
}

// Suggest, then transform, on the given document.
void run_action(benchmark::State& state, const ActionProvider& provider, const std::string& doc,
                const char* format = "json") {
  const Detection d = signal_detection(doc, format);
  const ActionInput input = ActionInput::of(doc, d);
  for (auto _ : state) {
    if (provider.suggest(input).size() != 1) state.SkipWithError("not offered");
    auto out = provider.transform(provider.id(), input);
    if (!out || out->text.empty()) state.SkipWithError("transform failed");
    benchmark::DoNotOptimize(out);
  }
  set_size(state, doc);
}

void BM_MinifyJson(benchmark::State& state) {
  run_action(state, actions::minify_json::MinifyJsonAction(), json_document(state.range(0), true));
}

void BM_PrettifyJson(benchmark::State& state) {
  run_action(state, actions::prettify_json::PrettifyJsonAction(), json_document(state.range(0), false));
}

void BM_JsonToYaml(benchmark::State& state) {
  run_action(state, actions::json_to_yaml::JsonToYamlAction(), json_document(state.range(0), false));
}

void BM_CsvToMarkdownTable(benchmark::State& state) {
  const actions::csv_to_markdown_table::CsvToMarkdownTableAction provider;
  const std::string& doc = csv_document(state.range(0));
  // The text must be read as a six-column table with its multi-line cells.
  const auto table = actions::csv_to_markdown_table::render_table(doc, false);
  if (!table.text.starts_with("| id | name | city | amount | note | flag |\n| --- | --- | --- | --- | --- | --- |\n") ||
      table.multi_line_cells == 0)
    state.SkipWithError("not read as a table");
  run_action(state, provider, doc, "csv");
}

// Arguments are the divisor of the full size: 4, 2 and 1.
#define SIZES ->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
BENCHMARK(BM_MinifyJson) SIZES;
BENCHMARK(BM_PrettifyJson) SIZES;
BENCHMARK(BM_JsonToYaml) SIZES;
BENCHMARK(BM_CsvToMarkdownTable) SIZES;

}  // namespace
