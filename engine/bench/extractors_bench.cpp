// Cost of every entity extractor, alone and all together, over texts of
// 786,432 characters at full size (with quarter and half sizes to show that
// the cost grows linearly): prose with a few entities, base64 without line
// breaks, a long run without "@", text full of digits and separators, and a
// private key cut off before its closing line.
#include <malloc.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/extractors/extractors.h"

namespace {

using namespace tervo::engine;

constexpr std::size_t kFullChars = 786'432;

// Freed blocks stay with the allocator between iterations, so that the
// kernel's page faults on fresh memory (costly on a virtual machine) do not
// swamp the extractors' own cost. TERVO_BENCH_DEFAULT_MALLOC=1 measures with
// them.
const bool kMallocPinned = [] {
  if (std::getenv("TERVO_BENCH_DEFAULT_MALLOC")) return false;
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// A fixed pseudo-random sequence, so every run measures the same texts.
struct Lcg {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

std::string fill(std::size_t chars, const std::function<std::string(Lcg&)>& piece) {
  Lcg rng;
  std::string out;
  out.reserve(chars + 256);
  while (out.size() < chars) out += piece(rng);
  out.resize(chars);
  return out;
}

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string prose(std::size_t chars) {
  static const std::vector<std::string> sentences = {
      "The quarterly review went well and the team agreed on the next steps. ",
      "Please send the draft to the editor before the end of the week. ",
      "We moved the meeting to the larger room on the second floor. ",
      "Nobody expected the weather to turn so quickly in the afternoon. ",
      "The report covers sales, support and the new onboarding flow. ",
      "Contact jane.doe@example.com or see https://example.com/docs for details. ",
      "The invoice of $1,250.00 was paid on 2024-03-15 from 10.0.0.12. ",
  };
  return fill(chars, [](Lcg& rng) {
    const std::uint32_t r = rng.next() % 100;
    // Mostly plain sentences; an entity-bearing one about every 50 sentences.
    if (r == 0) return sentences[5];
    if (r == 1) return sentences[6];
    return sentences[r % 5];
  });
}

std::string base64(std::size_t chars) {
  return fill(chars, [](Lcg& rng) { return std::string(1, kBase64[rng.next() % 64]); });
}

std::string no_at(std::size_t chars) {
  constexpr std::string_view kLocal = "abcdefghijklmnopqrstuvwxyz0123456789._%+-";
  return fill(chars, [&](Lcg& rng) { return std::string(1, kLocal[rng.next() % kLocal.size()]); });
}

// Numbers of 1 to 4 digits with separators between them, and now and then a
// long chain of three-digit groups joined by spaces or by commas.
std::string digits(std::size_t chars) {
  constexpr std::string_view kSeparators = ".,:-/ '";
  return fill(chars, [&](Lcg& rng) {
    const std::uint32_t r = rng.next();
    if (r % 64 == 0) {
      const char join = (r >> 8) % 2 == 0 ? ' ' : ',';
      std::string chain = "1";
      for (std::uint32_t g = 0, n = 50 + (r >> 9) % 500; g < n; ++g) {
        chain += join;
        for (int k = 0; k < 3; ++k) chain += static_cast<char>('0' + rng.next() % 10);
      }
      return chain + ". ";
    }
    std::string piece(1 + r % 4, '0');
    for (char& c : piece) c = static_cast<char>('0' + rng.next() % 10);
    piece += kSeparators[(r >> 8) % kSeparators.size()];
    return piece;
  });
}

std::string cut_key(std::size_t chars) {
  std::string out = "-----BEGIN PRIVATE KEY-----\n";
  Lcg rng;
  while (out.size() < chars) {
    for (int i = 0; i < 64; ++i) out += kBase64[rng.next() % 64];
    out += '\n';
  }
  out.resize(chars);
  return out;
}

struct Input {
  const char* name;
  std::string (*make)(std::size_t);
};

constexpr std::array<Input, 5> kInputs = {{
    {"prose", prose},
    {"base64", base64},
    {"no_at", no_at},
    {"digits", digits},
    {"cut_key", cut_key},
}};

const std::string& text(std::size_t input, std::int64_t divisor) {
  static std::array<std::array<std::string, 3>, kInputs.size()> cache;
  const std::size_t slot = divisor == 4 ? 0 : divisor == 2 ? 1 : 2;
  std::string& t = cache[input][slot];
  if (t.empty()) t = kInputs[input].make(kFullChars / static_cast<std::size_t>(divisor));
  return t;
}

std::vector<std::unique_ptr<EntityExtractor>> all_extractors() {
  std::vector<std::unique_ptr<EntityExtractor>> out;
  out.push_back(std::make_unique<extractors::EmailExtractor>());
  out.push_back(std::make_unique<extractors::UrlExtractor>());
  out.push_back(std::make_unique<extractors::IpExtractor>());
  out.push_back(std::make_unique<extractors::PhoneExtractor>());
  out.push_back(std::make_unique<extractors::UuidExtractor>());
  out.push_back(std::make_unique<extractors::SecretExtractor>());
  out.push_back(std::make_unique<extractors::FilePathExtractor>());
  out.push_back(std::make_unique<extractors::TimestampExtractor>());
  out.push_back(std::make_unique<extractors::ColorExtractor>());
  out.push_back(std::make_unique<extractors::UsernameExtractor>());
  out.push_back(std::make_unique<extractors::MeasurementExtractor>());
  out.push_back(std::make_unique<extractors::CreditCardExtractor>());
  out.push_back(std::make_unique<extractors::MoneyExtractor>());
  return out;
}

void run(benchmark::State& state, std::size_t input, std::size_t only) {
  const auto extractors = all_extractors();
  const std::string& t = text(input, state.range(0));
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (std::size_t i = 0; i < extractors.size(); ++i) {
      if (only != extractors.size() && i != only) continue;
      const auto entities = extractors[i]->extract(t);
      found += entities.size();
      benchmark::DoNotOptimize(entities.data());
    }
  }
  state.counters["entities"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

// Benchmarks named `<input>/<extractor id or "all">/<divisor>`.
const bool kRegistered = [] {
  const auto extractors = all_extractors();
  for (std::size_t input = 0; input < kInputs.size(); ++input) {
    for (std::size_t only = 0; only <= extractors.size(); ++only) {
      const std::string who = only == extractors.size() ? "all" : std::string(extractors[only]->id());
      benchmark::RegisterBenchmark((std::string(kInputs[input].name) + "/" + who).c_str(),
                                   [input, only](benchmark::State& s) { run(s, input, only); })
          ->Arg(4)
          ->Arg(2)
          ->Arg(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
