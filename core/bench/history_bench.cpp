// History storage benchmarks:
// - a folded search over text items of about 500 bytes, first page of 100,
//   against a plain in-memory memmem scan of the same texts in the same run;
// - inserting text items one by one with their facets.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/src/database/db.h"
#include "core/src/database/migrations.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"
#include "core/src/files/paths.h"
#include "core/src/history/backend.h"
#include "core/src/history/storage.h"

namespace {

using namespace tervo;

// One in a thousand texts holds the needle.
constexpr const char* kNeedle = "zephyrine";
constexpr const char* kSearch = "ZephyRine";

// Temporary folders, removed when the program ends.
struct Folders {
  std::vector<std::filesystem::path> made;
  ~Folders() {
    std::error_code ec;
    for (const auto& dir : made) std::filesystem::remove_all(dir, ec);
  }
};

std::filesystem::path fresh_dir() {
  static Folders folders;
  std::string pattern = (std::filesystem::temp_directory_path() / "tervo-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  folders.made.emplace_back(pattern);
  return pattern;
}

// About 500 bytes of mixed-case words, a few of them accented.
std::string make_text(std::mt19937_64& rng, bool with_needle) {
  static const std::vector<std::string> words = {
      "Lorem",       "ipsum",        "dolor",      "sit",     "amet",
      "consectetur", "adipiscing",   "elit",       "Sed",     "do",
      "eiusmod",     "tempor",       "incididunt", "ut",      "labore",
      "et",          "dolore",       "magna",      "aliqua",  "Ut",
      "enim",        "ad",           "minim",      "veniam",  "quis",
      "nostrud",     "exercitation", "ullamco",    "laboris", "nisi",
      "aliquip",     "ex",           "ea",         "commodo", "consequat",
      "Café",        "naïve",        "Straße",     "über",    "https://example.com/x",
      "a@b.example"};
  std::string text;
  text.reserve(560);
  const std::size_t at = with_needle ? rng() % 480 : std::string::npos;
  while (text.size() < 500) {
    if (text.size() >= at && with_needle) {
      text += kNeedle;
      text += ' ';
      with_needle = false;
    }
    text += words[rng() % words.size()];
    text += ' ';
  }
  return text;
}

struct Corpus {
  std::filesystem::path dir;
  db::Db db;
  std::vector<std::string> texts;
};

// One corpus per size for the whole run.
Corpus& corpus(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Corpus>> built;
  auto& slot = built[n];
  if (slot) return *slot;
  slot = std::make_unique<Corpus>();
  slot->dir = fresh_dir();
  auto writer = db::open_write(slot->dir, search_fold::register_functions);
  if (!writer || !migrations::run(writer->conn) || !search_index::ensure(writer->conn)) std::abort();
  std::mt19937_64 rng(42);
  {
    auto tx = sqlite::Transaction::begin(writer->conn);
    auto stmt = writer->conn.prepare(
        "INSERT INTO items (id, kind, captured_at, updated_at, text_content, formats_json, entities_json, "
        "engine_version) VALUES (?, 'text', ?, ?, ?, '[]', '[]', '2.6.0')");
    for (std::size_t i = 0; i < n; ++i) {
      std::string text = make_text(rng, i % 1000 == 7);
      stmt->reset();
      (void)stmt->bind_values(fmt::format("{:026}", i), static_cast<std::int64_t>(i), static_cast<std::int64_t>(i),
                              text);
      if (!stmt->execute()) std::abort();
      slot->texts.push_back(std::move(text));
    }
    if (!tx->commit()) std::abort();
  }
  db::checkpoint(writer->conn);
  auto r1 = db::open_reader(writer->path, search_fold::register_functions);
  auto r2 = db::open_reader(writer->path, search_fold::register_functions);
  if (!search_index::attach_reader(*r1, slot->dir) || !search_index::attach_reader(*r2, slot->dir)) std::abort();
  slot->db = db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
  return *slot;
}

// The searches: a rare word (one text in a thousand), a common one (in about
// one text in three), two letters (too short for the trigram index) and two
// letters found in no text, which must read every row.
constexpr const char* kSearches[] = {kSearch, "DOLORE", "Ex", "Qj"};

void BM_FoldedHistorySearch(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  dto::HistoryQueryDto query;
  query.search = kSearches[state.range(1)];
  std::size_t found = 0;
  for (auto _ : state) {
    auto page = storage::list_history(c.db, query, 0);
    if (!page) std::abort();
    found = page->size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["found"] = static_cast<double>(found);
  // The sizes of the two files, in MiB per 100,000 items.
  std::error_code ec;
  const double per_100k = 100'000.0 / static_cast<double>(c.texts.size()) / (1024.0 * 1024.0);
  state.counters["index_mib_per_100k"] =
      static_cast<double>(std::filesystem::file_size(c.dir / search_index::FILE_NAME, ec)) * per_100k;
  state.counters["db_mib_per_100k"] =
      static_cast<double>(std::filesystem::file_size(c.dir / paths::DB_FILE, ec)) * per_100k;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.texts.size() * 500));
}

// memmem over the same texts, for the same terms as the searches above in
// their folded (lowercase) form: the yardstick the search is held to.
void BM_MemmemScan(benchmark::State& state) {
  Corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  const std::string needle = search_fold::fold(kSearches[state.range(1)]);
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& t : c.texts) found += ::memmem(t.data(), t.size(), needle.data(), needle.size()) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.texts.size() * 500));
}

BENCHMARK(BM_FoldedHistorySearch)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemmemScan)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class NoEvents final : public backend::ItemEvents {
 public:
  void added(const dto::ClipboardItemDto&) override {}
  void updated(const dto::ClipboardItemDto&) override {}
  void removed(std::string_view) override {}
};

// insert_text with a fixed classification (two formats with a language,
// three entities), so the figure is the storage's own cost; with (1) and
// without (0) the search index.
void BM_InsertTextWithFacets(benchmark::State& state) {
  const auto dir = fresh_dir();
  auto writer = db::open_write(dir, search_fold::register_functions);
  if (!writer || !migrations::run(writer->conn)) std::abort();
  if (state.range(0) == 1 && !search_index::ensure(writer->conn)) std::abort();
  auto r1 = db::open_reader(writer->path, search_fold::register_functions);
  auto r2 = db::open_reader(writer->path, search_fold::register_functions);
  backend::Classification fixed;
  fixed.formats = {{.format = "code", .confidence = 0.8, .language = "rust", .extension = "rs"},
                   {.format = "markdown", .confidence = 0.4, .extension = "md"}};
  fixed.entities = {{engine::EntityType::Url, "https://example.com/x", {10, 31}, std::nullopt},
                    {engine::EntityType::Email, "a@b.example", {40, 51}, std::nullopt},
                    {engine::EntityType::Url, "https://example.com/y", {60, 81}, std::nullopt}};
  auto backend = std::make_shared<backend::Backend>(backend::BackendParts{
      .engine_version = "2.6.0",
      .db = db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2)),
      .classifier = [fixed](std::string_view, const backend::SourceInfo&) { return fixed; },
      .id_generator = ulid_generator(),
      .clock = system_clock(),
      .events = std::make_shared<NoEvents>(),
      .blob_remover = std::nullopt,
      .copies_remover = {},
  });
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = make_text(rng, false);
    state.ResumeTiming();
    if (!backend->insert_text(text, false)) std::abort();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_InsertTextWithFacets)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Iterations(20000)->UseRealTime();

}  // namespace
