// Parse and write cost of one large object: 50,000 keys in a document of
// 786,432 characters at full size, with quarter and half sizes to show that
// the cost grows linearly.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.h"

namespace {

// Freed blocks stay with the allocator between iterations. Otherwise glibc
// hands the large blocks back to the kernel after each iteration and the next
// one pays a page fault per 4 KiB again, which on a virtual machine swamps
// the module's own cost. Set TERVO_BENCH_DEFAULT_MALLOC=1 to measure with
// that cost included.
const bool kMallocPinned = [] {
  if (std::getenv("TERVO_BENCH_DEFAULT_MALLOC")) return false;
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

constexpr std::size_t kFullKeys = 50'000;
constexpr std::size_t kFullChars = 786'432;

// {"k00000":"vvv…","k00001":"vvv…",…} with `keys` members and exactly
// `chars` characters; some values carry escapes and non-ASCII text.
std::string make_document(std::size_t keys, std::size_t chars) {
  const std::size_t fixed = 2 + keys * 11 + (keys - 1);  // braces, "kNNNNN":"", commas
  const std::size_t payload = chars - fixed;
  std::string doc;
  doc.reserve(chars);
  doc += '{';
  for (std::size_t i = 0; i < keys; ++i) {
    if (i) doc += ',';
    char key[32];
    std::snprintf(key, sizeof key, "\"k%05zu\":\"", i);
    doc += key;
    std::size_t len = payload / keys + (i < payload % keys ? 1 : 0);
    if (i % 10 == 3 && len >= 4) {  // an escape and a two-byte character
      doc += "\\n\xC3\xA9";
      len -= 4;
    }
    doc.append(len, static_cast<char>('a' + i % 26));
    doc += '"';
  }
  doc += '}';
  return doc;
}

const std::string& document(std::int64_t divisor) {
  static const std::string docs[] = {make_document(kFullKeys / 4, kFullChars / 4),
                                     make_document(kFullKeys / 2, kFullChars / 2),
                                     make_document(kFullKeys, kFullChars)};
  return docs[divisor == 4 ? 0 : divisor == 2 ? 1 : 2];
}

void set_size(benchmark::State& state, const std::string& doc) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.SetComplexityN(static_cast<std::int64_t>(doc.size()));
  state.counters["chars"] = static_cast<double>(doc.size());
}

void BM_Parse(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  for (auto _ : state) {
    auto v = tervo::json::parse(doc);
    if (!v || v->as_object().size() != kFullKeys / static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  set_size(state, doc);
}

void BM_ParseLastWins(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  for (auto _ : state) {
    auto v = tervo::json::parse(doc, {.duplicates = tervo::json::DuplicateKeys::LastWins});
    benchmark::DoNotOptimize(v);
  }
  set_size(state, doc);
}

void BM_IsValid(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  for (auto _ : state) {
    if (!tervo::json::is_valid(doc)) state.SkipWithError("invalid");
  }
  set_size(state, doc);
}

// Writes the parsed document whole with `write` on each iteration.
template <std::string (*write)(const tervo::json::Value&)>
void BM_Write(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  const auto v = *tervo::json::parse(doc);
  for (auto _ : state) {
    std::string out = write(v);
    if (write == &tervo::json::dump && out != doc) state.SkipWithError("compact form differs");
    benchmark::DoNotOptimize(out);
  }
  set_size(state, doc);
}

void BM_PrettyWriterStream(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  const auto v = *tervo::json::parse(doc);
  for (auto _ : state) {
    std::size_t written = 0;
    tervo::json::PrettyWriter w([&](std::string_view chunk) {
      written += chunk.size();
      return true;
    });
    w.begin_object();
    for (const auto& [k, e] : v.as_object()) {
      w.key(k);
      w.value(e);
    }
    w.end_object();
    if (!w.finish()) state.SkipWithError("writer failed");
    benchmark::DoNotOptimize(written);
  }
  set_size(state, doc);
}

// Building the same object key by key through the public interface.
void BM_BuildObject(benchmark::State& state) {
  const std::size_t keys = kFullKeys / static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    tervo::json::Object o;
    for (std::size_t i = 0; i < keys; ++i) o.set(std::string("k").append(std::to_string(i)), static_cast<long long>(i));
    benchmark::DoNotOptimize(o);
  }
  state.SetComplexityN(static_cast<std::int64_t>(keys));
}

// Arguments are the divisor of the full size: 4, 2 and 1.
#define SIZES ->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
BENCHMARK(BM_Parse) SIZES;
BENCHMARK(BM_ParseLastWins) SIZES;
BENCHMARK(BM_IsValid) SIZES;
BENCHMARK(BM_Write<tervo::json::dump>)->Name("BM_Dump") SIZES;
BENCHMARK(BM_Write<tervo::json::pretty>)->Name("BM_Pretty") SIZES;
BENCHMARK(BM_PrettyWriterStream) SIZES;
BENCHMARK(BM_BuildObject) SIZES;

}  // namespace
