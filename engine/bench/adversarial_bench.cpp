// Every format detector, the heuristic language detector and every entity
// extractor, each alone, over hostile shapes at a quarter, a half and the
// whole of 786,432 characters: long runs of digits, letters, hex and base64;
// each vendor key prefix and each URL scheme repeated; nested brackets and
// quotes; a single huge line; one character per line. Linear cost shows as
// a time that doubles with the size; the full size stays under 100 ms.
//
// Names: `<shape>/<detector or extractor id>/<divisor>`. Filter with
// --benchmark_filter, e.g. 'key-sk-ant-/secret/'.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/bench/repeat_text.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/detectors/code_detector.h"
#include "engine/src/detectors/csv_detector.h"
#include "engine/src/detectors/json_detector.h"
#include "engine/src/detectors/markdown_detector.h"
#include "engine/src/detectors/markup_detector.h"
#include "engine/src/detectors/timestamp_detector.h"
#include "engine/src/detectors/url_detector.h"
#include "engine/src/detectors/yaml_detector.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/language_detectors/heuristic.h"

namespace {

using namespace tervo::engine;

using tervo::engine::bench::kFull;
using tervo::engine::bench::repeat;

// A fixed pseudo-random run over an alphabet.
std::string random_run(std::size_t size, std::string_view alphabet) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string out(size, ' ');
  for (char& c : out) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    c = alphabet[(state >> 33) % alphabet.size()];
  }
  return out;
}

std::string framed(std::string_view head, std::size_t size, std::string_view body, std::string_view tail) {
  std::string out(head);
  out += random_run(size - head.size() - tail.size(), body);
  out += tail;
  return out;
}

using Maker = std::function<std::string(std::size_t)>;

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The prefixes the secret patterns start with, and the URL schemes.
constexpr std::array<std::string_view, 33> kPrefixes = {"AKIA",      "ASIA",        "ghp_",
                                                        "gho_",      "github_pat_", "sk-",
                                                        "sk-proj-",  "sk-svcacct-", "sk-admin-",
                                                        "sk-ant-",   "AIza",        "glpat-",
                                                        "npm_",      "sk_live_",    "pk_test_",
                                                        "rk_live_",  "whsec_",      "xoxb-",
                                                        "xapp-",     "SG.",         "SK",
                                                        "shpat_",    "hf_",         "pypi-",
                                                        "dckr_pat_", "eyJ",         "http://",
                                                        "https://",  "ftp://",      "file://",
                                                        "mailto:",   "www.",        "-----BEGIN PRIVATE KEY-----"};

std::vector<std::pair<std::string, Maker>> shapes() {
  std::vector<std::pair<std::string, Maker>> out = {
      {"digits", [](std::size_t n) { return repeat(n, "7"); }},
      {"random-digits", [](std::size_t n) { return random_run(n, kDigits); }},
      {"x-digits-km", [](std::size_t n) { return framed("x", n, kDigits, " km"); }},
      {"digits-kmx", [](std::size_t n) { return framed("", n, kDigits, " kmx"); }},
      {"dollar-digits", [](std::size_t n) { return framed("x$", n, kDigits, " USD"); }},
      {"digit-groups", [](std::size_t n) { return framed("x1", n, ",000", ""); }},
      {"dotted-digits", [](std::size_t n) { return repeat(n, "1."); }},
      {"letters", [](std::size_t n) { return random_run(n, kLetters); }},
      {"hex", [](std::size_t n) { return random_run(n, kHex); }},
      {"hash-hex", [](std::size_t n) { return framed("#", n, kHex, ""); }},
      {"base64", [](std::size_t n) { return random_run(n, kBase64); }},
      {"nested-brackets", [](std::size_t n) { return repeat(n / 2, "[(") + repeat(n - n / 2, ")]"); }},
      {"open-brackets", [](std::size_t n) { return repeat(n, "([{<"); }},
      {"nested-quotes", [](std::size_t n) { return repeat(n / 2, "\"'`") + repeat(n - n / 2, "`'\""); }},
      {"open-quotes", [](std::size_t n) { return repeat(n, "\"a"); }},
      {"huge-line",
       [](std::size_t n) {
         return repeat(n, "Send 12 km of https://a.example/x?y=1 to bob@example.com at 10.0.0.1 on 2024-03-15. ");
       }},
      {"char-per-line", [](std::size_t n) { return repeat(n, "a\n1\n-\n{\n"); }},
      {"at-runs", [](std::size_t n) { return repeat(n, "a@"); }},
      {"dots", [](std::size_t n) { return repeat(n, "a."); }},
      {"slashes", [](std::size_t n) { return repeat(n, "/a"); }},
      {"colons", [](std::size_t n) { return repeat(n, "1:"); }},
      {"repeated-money", [](std::size_t n) { return repeat(n, "$12.50 "); }},
      {"money-lines", [](std::size_t n) { return repeat(n, "Total: $1,234.56\n"); }},
      {"currency-codes", [](std::size_t n) { return repeat(n, "12 USD 7 EUR "); }},
      {"euro-suffix", [](std::size_t n) { return repeat(n, "1.234,56 \u20ac "); }},
      {"glued-money", [](std::size_t n) { return repeat(n, "$1$2$3"); }},
      {"repeated-measurements", [](std::size_t n) { return repeat(n, "12 km 3.5 kg 70 \u00b0F "); }},
      {"glued-measurements", [](std::size_t n) { return repeat(n, "1km2kg"); }},
      {"letter-per-line", [](std::size_t n) { return repeat(n, "a\n"); }},
      {"digit-per-line", [](std::size_t n) { return repeat(n, "7\n"); }},
      {"empty-lines", [](std::size_t n) { return repeat(n, "\n"); }},
      {"timestamps", [](std::size_t n) { return repeat(n, "2024-03-15 10:00 "); }},
      {"emails", [](std::size_t n) { return repeat(n, "a@b.co "); }},
  };
  for (const std::string_view prefix : kPrefixes) {
    out.emplace_back("key-" + std::string(prefix), [prefix](std::size_t n) { return repeat(n, prefix); });
  }
  return out;
}

struct Subject {
  std::string id;
  std::function<std::size_t(std::string_view)> run;
};

std::vector<Subject> subjects() {
  std::vector<Subject> out;
  std::vector<std::shared_ptr<const FormatDetector>> formats = {
      std::make_shared<detectors::UrlDetector>(),       std::make_shared<detectors::JsonDetector>(),
      std::make_shared<detectors::TimestampDetector>(), std::make_shared<detectors::YamlDetector>(),
      std::make_shared<detectors::CsvDetector>(),       std::make_shared<detectors::MarkdownDetector>(),
      std::make_shared<detectors::MarkupDetector>(),    std::make_shared<detectors::CodeDetector>(),
  };
  for (const auto& detector : formats) {
    out.push_back({std::string(detector->id()), [detector](std::string_view text) -> std::size_t {
                     const AppContext source;
                     return detector->detect(DetectInput{text, source, nullptr}).has_value();
                   }});
  }
  auto language = std::make_shared<language_detectors::HeuristicLanguageDetector>();
  out.push_back({std::string(language->id()), [language](std::string_view text) -> std::size_t {
                   const AppContext source;
                   FormatSignal code;
                   code.category = FormatCategory::Code;
                   return language->detect(DetectInput{text, source, nullptr}, code).has_value();
                 }});
  std::vector<std::shared_ptr<const EntityExtractor>> extractors = {
      std::make_shared<extractors::EmailExtractor>(),       std::make_shared<extractors::UrlExtractor>(),
      std::make_shared<extractors::IpExtractor>(),          std::make_shared<extractors::PhoneExtractor>(),
      std::make_shared<extractors::UuidExtractor>(),        std::make_shared<extractors::SecretExtractor>(),
      std::make_shared<extractors::FilePathExtractor>(),    std::make_shared<extractors::TimestampExtractor>(),
      std::make_shared<extractors::ColorExtractor>(),       std::make_shared<extractors::UsernameExtractor>(),
      std::make_shared<extractors::MeasurementExtractor>(), std::make_shared<extractors::CreditCardExtractor>(),
      std::make_shared<extractors::MoneyExtractor>(),
  };
  for (const auto& extractor : extractors) {
    out.push_back(
        {std::string(extractor->id()), [extractor](std::string_view text) { return extractor->extract(text).size(); }});
  }
  return out;
}

const bool kRegistered = [] {
  static const auto all_subjects = subjects();
  for (const auto& [shape, make] : shapes()) {
    auto texts = std::make_shared<std::array<std::string, 3>>();
    for (const Subject& subject : all_subjects) {
      for (const std::int64_t divisor : {4, 2, 1}) {
        const std::size_t slot = divisor == 4 ? 0 : divisor == 2 ? 1 : 2;
        benchmark::RegisterBenchmark((shape + "/" + subject.id + "/" + std::to_string(divisor)).c_str(),
                                     [texts, slot, divisor, make, &subject](benchmark::State& state) {
                                       std::string& text = (*texts)[slot];
                                       if (text.empty()) text = make(kFull / static_cast<std::size_t>(divisor));
                                       // The amount and measurement finders keep the last long text's
                                       // answer: take the text and the text with one more space at its
                                       // end in turn, so that each iteration scans.
                                       const std::string other = text + ' ';
                                       const std::string_view turns[2] = {text, other};
                                       std::size_t found = 0;
                                       std::size_t turn = 0;
                                       for (auto _ : state) {
                                         found = subject.run(turns[turn++ % 2]);
                                         benchmark::DoNotOptimize(found);
                                       }
                                       state.counters["found"] = static_cast<double>(found);
                                       if (divisor == 1) state.counters["goal_ms"] = 100;
                                     })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.05)
            ->MinWarmUpTime(0.05);
      }
    }
  }
  return true;
}();

}  // namespace
