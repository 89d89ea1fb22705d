// Start-up over a long history: the assembled program (the setup sequence,
// the services, going live) over the in-process shell and the memory
// platform, on a history of 10k, 100k and 1M text items with a few images
// and one stale classification in a thousand rows. Each history is built
// once and kept in the temporary folder (tervo-bench-startup-<n>) for later
// runs; every start finds it as the program left it.
//
// Figures, each beside its goal:
// - live_ms: from the call of tervo::run until the pasteboard watcher starts;
// - copy_stored_ms: a copy made the moment the watcher starts, from the call
//   of tervo::run until its row is stored;
// - stop_ms: from the exit request, made once that copy is stored (the
//   background passes over the history are running then), until the shutdown
//   tail has run and every background pass has ended.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/src/app/assembly.h"
#include "core/src/capture/watcher.h"
#include "core/src/database/db.h"
#include "core/src/database/migrations.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"
#include "core/src/files/paths.h"
#include "core/src/history/backend.h"
#include "core/src/history/storage.h"
#include "core/src/services/async_runtime.h"
#include "engine/src/engine.h"
#include "platform/memory/memory_input.h"
#include "platform/memory/memory_pasteboard.h"
#include "platform/memory/memory_window_system.h"
#include "shell/headless/headless.h"

namespace {

using namespace tervo;
using Steady = std::chrono::steady_clock;

constexpr double kGoalLiveMs = 100;
constexpr double kGoalCopyStoredMs = 1000;
constexpr double kGoalStopMs = 1000;
// One row in this many is an image with a blob file, one a stale text.
constexpr std::int64_t kImageEvery = 1000;
constexpr std::int64_t kStaleEvery = 1000;
constexpr std::int64_t kStaleOffset = 500;

double ms_between(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// About 300 bytes of words.
std::string make_text(std::mt19937_64& rng, std::int64_t i) {
  static const std::vector<std::string> words = {"Lorem",       "ipsum",
                                                 "dolor",       "sit",
                                                 "amet",        "consectetur",
                                                 "adipiscing",  "elit",
                                                 "Sed",         "tempor",
                                                 "labore",      "magna",
                                                 "aliqua",      "minim",
                                                 "veniam",      "quis",
                                                 "Café",        "naïve",
                                                 "Straße",      "über",
                                                 "ullamco",     "https://example.com/x",
                                                 "a@b.example", "2024-03-01",
                                                 "42.5 kg"};
  std::string text = std::to_string(i) + ' ';
  while (text.size() < 300) {
    text += words[rng() % words.size()];
    text += ' ';
  }
  return text;
}

struct Figures {
  double live_ms = 0;
  double copy_stored_ms = 0;
  double stop_ms = 0;
};

// Puts the stale rows back to an older engine version.
void make_stale(sqlite::Connection& conn, std::int64_t n) {
  auto tx = sqlite::Transaction::begin(conn);
  auto stmt = conn.prepare("UPDATE items SET engine_version = '1.0.0' WHERE rowid = ? AND kind = 'text'");
  if (!tx || !stmt) std::abort();
  for (std::int64_t r = kStaleOffset; r <= n; r += kStaleEvery) {
    stmt->reset();
    (void)stmt->bind_values(r);
    if (!stmt->execute()) std::abort();
  }
  if (!tx->commit()) std::abort();
}

// The history of `n` items, built when missing.
std::filesystem::path history(std::int64_t n) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("tervo-bench-startup-{}", n);
  const auto marker = dir / "built";
  if (std::filesystem::exists(marker)) return dir;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / paths::BLOBS_DIR);
  auto writer = db::open_write(dir, search_fold::register_functions);
  if (!writer || !migrations::run(writer->conn) || !search_index::ensure(writer->conn)) std::abort();
  std::mt19937_64 rng(42);
  const auto version = std::string(engine::kEngineVersion);
  std::int64_t done = 0;
  while (done < n) {
    auto tx = sqlite::Transaction::begin(writer->conn);
    auto text_row = writer->conn.prepare(
        "INSERT INTO items (id, kind, source_app_name, source_app_key, captured_at, updated_at, text_preview, "
        "text_content, formats_json, entities_json, engine_version) "
        "VALUES (?, 'text', 'Editor', 'editor', ?, ?, ?, ?, '[]', '[]', ?)");
    auto image_row = writer->conn.prepare(
        "INSERT INTO items (id, kind, source_app_name, source_app_key, captured_at, updated_at, image_path, "
        "image_width, image_height, formats_json, entities_json) "
        "VALUES (?, 'image', 'Editor', 'editor', ?, ?, ?, 1, 1, '[]', '[]')");
    if (!tx || !text_row || !image_row) std::abort();
    const std::int64_t until = std::min(n, done + 50000);
    for (std::int64_t i = done; i < until; ++i) {
      // Ids sort like the capture times, as a ULID's do.
      const std::string id = fmt::format("01BENCH{:019}", i);
      const std::int64_t at = 1'600'000'000'000 + i * 1000;
      if ((i + 1) % kImageEvery == 0) {
        const std::string name = id + ".png";
        std::ofstream(dir / paths::BLOBS_DIR / name) << "png";
        image_row->reset();
        (void)image_row->bind_values(id, at, at, name);
        if (!image_row->execute()) std::abort();
      } else {
        const std::string text = make_text(rng, i);
        text_row->reset();
        (void)text_row->bind_values(id, at, at, text, text, version);
        if (!text_row->execute()) std::abort();
      }
    }
    if (!tx->commit()) std::abort();
    done = until;
  }
  make_stale(writer->conn, n);
  if (!writer->conn.execute_batch(
          "INSERT OR REPLACE INTO settings (key, value) VALUES ('onboarding.completedAt', '1')")) {
    std::abort();
  }
  db::checkpoint(writer->conn);
  std::ofstream(marker) << n;
  return dir;
}

Figures start_once(const std::filesystem::path& data_dir);

class NoEvents final : public backend::ItemEvents {
 public:
  void added(const dto::ClipboardItemDto&) override {}
  void updated(const dto::ClipboardItemDto&) override {}
  void removed(std::string_view) override {}
};

// The history, started once already: the start record is written and the
// first start's backup taken, as on a user's machine.
std::filesystem::path started_history(std::int64_t n) {
  const auto dir = history(n);
  if (!std::filesystem::exists(dir / "last-run.json")) (void)start_once(dir);
  return dir;
}

// Something that happens once, on another thread.
struct Moment {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Steady::time_point> at;
  void set() {
    std::lock_guard lock(mutex);
    if (!at) at = Steady::now();
    cv.notify_all();
  }
  std::optional<Steady::time_point> get() {
    std::lock_guard lock(mutex);
    return at;
  }
};

Figures start_once(const std::filesystem::path& data_dir) {
  auto pasteboard = std::make_shared<platform::memory::MemoryPasteboard>();
  platform::Services services;
  services.pasteboard = pasteboard;
  services.windows = std::make_shared<platform::memory::MemoryWindowSystem>();
  services.icons = std::make_shared<platform::memory::MemoryIconSource>();
  services.installed = std::make_shared<platform::memory::MemoryInstalledApps>();
  Platform platform;
  platform.capture = capture_platform_from(services);

  auto live = std::make_shared<Moment>();
  auto stored = std::make_shared<Moment>();
  auto watcher = std::make_shared<std::unique_ptr<watcher::StoppableWatcher>>();
  platform.capture.spawn = [live, stored, watcher, pasteboard](watcher::CaptureHandler handler) {
    live->set();
    auto inner = handler.on_copy;
    handler.on_copy = std::make_shared<const watcher::OnCopy>([inner, stored](const capture::CaptureOutcome& outcome) {
      if (inner) (*inner)(outcome);
      if (std::holds_alternative<capture::Captured>(outcome)) stored->set();
    });
    // The watcher has read its starting point once it is made: the copy
    // below is a change it sees.
    *watcher = std::make_unique<watcher::StoppableWatcher>(std::move(handler), watcher::kPollInterval);
    pasteboard->copy_text(fmt::format("copied at launch {}", Steady::now().time_since_epoch().count()));
  };

  RunOptions options;
  options.start_logging = LoggingStart();
  options.login_item = [](bool, startup::Mode) -> startup::LoginItemOutcome { return startup::NoBundle{}; };
  shell::headless::Options shell_options;
  shell_options.data_dir = data_dir;
  shell_options.log_dir = data_dir / "logs";
  shell::headless::HeadlessBuilder builder(shell_options);

  const auto start = Steady::now();
  if (run(builder, std::move(platform), std::move(options)) != 0) std::abort();
  auto app = builder.app();
  if (!app->pump_until([&] { return stored->get().has_value(); }, std::chrono::seconds(120))) std::abort();

  Figures figures;
  figures.live_ms = ms_between(start, *live->get());
  figures.copy_stored_ms = ms_between(start, *stored->get());
  const auto stop = Steady::now();
  app->request_exit(0);
  app->pump_until([&] { return app->exit_code().has_value(); }, std::chrono::seconds(120));
  (*watcher)->stop();
  async_runtime().wait_idle(std::chrono::seconds(120));
  app->shutdown();
  figures.stop_ms = ms_between(stop, Steady::now());
  return figures;
}

void BM_StartOverHistory(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto dir = started_history(n);
  double live = 0, copy = 0, stop = 0, live_max = 0, copy_max = 0, stop_max = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto writer = db::open_write(dir, search_fold::register_functions);
      if (!writer) std::abort();
      make_stale(writer->conn, n);
    }
    state.ResumeTiming();
    const Figures f = start_once(dir);
    state.SetIterationTime(f.live_ms / 1000.0);
    live += f.live_ms;
    copy += f.copy_stored_ms;
    stop += f.stop_ms;
    live_max = std::max(live_max, f.live_ms);
    copy_max = std::max(copy_max, f.copy_stored_ms);
    stop_max = std::max(stop_max, f.stop_ms);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["live_ms"] = live / runs;
  state.counters["live_max_ms"] = live_max;
  state.counters["copy_stored_ms"] = copy / runs;
  state.counters["copy_stored_max_ms"] = copy_max;
  state.counters["stop_ms"] = stop / runs;
  state.counters["stop_max_ms"] = stop_max;
  state.SetLabel(fmt::format("goals: live <= {:.0f} ms, copy stored <= {:.0f} ms, stop <= {:.0f} ms", kGoalLiveMs,
                             kGoalCopyStoredMs, kGoalStopMs));
}
BENCHMARK(BM_StartOverHistory)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A copy of the started 1M history in `scratch`, opened as the program
// opens it, with the search index's triggers live (`indexed`) or without an
// index. The index's background check is held back as before launch, or,
// with `checked`, run to its end first, so that searches use the index.
db::Db open_copy(const std::filesystem::path& source, const std::filesystem::path& scratch, bool indexed,
                 bool checked = false) {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  for (const char* name : {"tervo.db", "search-index.db"}) {
    std::filesystem::copy_file(source / name, scratch / name);
  }
  // The copies reach the disk first: otherwise the first checkpoint's sync
  // writes the whole copied file back and counts as a hold.
  ::sync();
  auto writer = db::open_write(scratch, search_fold::register_functions);
  if (!writer || !migrations::run(writer->conn)) std::abort();
  auto r1 = db::open_reader(writer->path, search_fold::register_functions);
  auto r2 = db::open_reader(writer->path, search_fold::register_functions);
  if (!r1 || !r2) std::abort();
  auto db = db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
  if (indexed && search_index::start_deferred(db, scratch, !checked) == search_index::Status::Off) std::abort();
  if (indexed && checked) {
    while (!search_index::usable(*db.reader1->lock())) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return db;
}

// The ids a search finds through the program's history query, and the ids
// of a plain scan of every row for the same needle.
std::vector<std::string> searched(const db::Db& db, const std::string& needle) {
  dto::HistoryQueryDto q;
  q.search = needle;
  q.limit = 100'000;
  auto got = storage::list_history(db, q, 0);
  if (!got) std::abort();
  std::vector<std::string> ids;
  for (const auto& item : *got) ids.push_back(item.id());
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> scanned(const db::Db& db, const std::string& needle) {
  auto conn = db.reader2->lock();
  auto stmt = conn->prepare("SELECT id FROM main.items WHERE tervo_contains(text_content, ?) ORDER BY id");
  if (!stmt || !stmt->bind_values(search_fold::fold(needle))) std::abort();
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) std::abort();
    if (!*row) break;
    ids.push_back(*stmt->get_text(0));
  }
  return ids;
}

// The auto-purge over the 1M history: the oldest rows go (second argument:
// how many), either in one statement (first argument 0, as `clear` deletes)
// or in slices (1, as the auto-purge deletes), with the search index's
// triggers live as in the program (third argument 1) or without the index
// (0). With the index, a purge of many rows sets it aside (searches scan
// until its rebuild is done) and a purge of a few journals the deleted texts
// (searches scan until the index's background pass has applied them).
// Meanwhile a stand-in for the capture takes the write connection every
// 5 ms, as a copy would. Figures:
// - hold_max_ms: the longest the write connection was held at a time by the
//   purge (the whole statement for Arg 0; the longest step for Arg 1);
// - checkpoint_ms: the closing checkpoint's hold (Arg 1);
// - copy_wait_max_ms: the longest the stand-in waited for the connection;
// - purge_ms: the whole purge, with removed, slices and set_aside beside it;
// - search_by_index: whether a search right after the purge used the index
//   (1) or scanned (0); search_same: whether it found what a scan of every
//   row finds (goal 1); search_ms: how long the search for one kept row took;
// - rebuild_ms: after a purge that set the index aside, how long searches
//   scan until its rebuild is done, and then the same three search figures
//   again (rebuilt_search_*), and the stand-in's longest wait for the
//   connection meanwhile (rebuild_copy_wait_max_ms: the rebuild's passes and
//   the index's own merges at their commits).
constexpr double kGoalHoldMs = 10;

void BM_AutoPurgeOverHistory(benchmark::State& state) {
  constexpr std::int64_t n = 1'000'000;
  const bool sliced = state.range(0) == 1;
  const std::int64_t old = state.range(1);
  const bool indexed = state.range(2) == 1;
  const auto source = started_history(n);
  const auto scratch = std::filesystem::temp_directory_path() / "tervo-bench-purge";
  double hold_max = 0, checkpoint = 0, wait_max = 0, purge_ms = 0, removed = 0, slices = 0, set_aside = 0;
  double by_index = 0, same = 0, search_ms = 0, rebuild_ms = 0;
  double by_index_rebuilt = 0, same_rebuilt = 0, search_rebuilt_ms = 0, rebuild_wait_max = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = open_copy(source, scratch, indexed, true);
    backend::Backend backend(backend::BackendParts{
        .engine_version = std::string(engine::kEngineVersion),
        .db = db,
        .classifier = [](std::string_view, const backend::SourceInfo&) { return backend::Classification{}; },
        .id_generator = ulid_generator(),
        .clock = system_clock(),
        .events = std::make_shared<NoEvents>(),
        .blob_remover = std::nullopt,
        .copies_remover = {},
    });
    // Rows 0 .. old - 1 are older than this.
    const std::int64_t cutoff = 1'600'000'000'000 + old * 1000;
    std::atomic<bool> done{false};
    // The stand-in's longest wait during the purge, then during the
    // rebuild; it rests while the bench counts what is left.
    enum Phase { kPurging, kCounting, kRebuilding };
    std::atomic<Phase> phase{kPurging};
    std::atomic<double> waited{0};
    std::atomic<double> waited_rebuilding{0};
    std::thread copier([&] {
      while (!done.load()) {
        const Phase now = phase.load();
        if (now != kCounting) {
          const auto asked = Steady::now();
          { auto conn = db.write->lock(); }
          auto& longest = now == kRebuilding ? waited_rebuilding : waited;
          longest = std::max(longest.load(), ms_between(asked, Steady::now()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    state.ResumeTiming();
    const auto began = Steady::now();
    if (sliced) {
      auto outcome = backend.clear_captured_before(cutoff, {});
      if (!outcome) std::abort();
      removed = static_cast<double>(outcome->removed);
      slices = static_cast<double>(outcome->slices);
      set_aside = outcome->index_set_aside ? 1 : 0;
      hold_max = std::max(hold_max, outcome->longest_hold.count() / 1000.0);
      checkpoint = std::max(checkpoint, outcome->checkpoint_hold.count() / 1000.0);
    } else {
      dto::HistoryQueryDto filter;
      filter.captured_before = cutoff;
      if (!backend.clear(filter)) std::abort();
      slices = 1;
      hold_max = std::max(hold_max, ms_between(began, Steady::now()));
    }
    purge_ms = ms_between(began, Steady::now());
    state.PauseTiming();
    phase = kCounting;
    wait_max = std::max(wait_max, waited.load());
    if (!sliced) {
      auto conn = db.write->lock();
      removed = static_cast<double>(n - *conn->query_value<std::int64_t>("SELECT count(*) FROM items"));
    }
    phase = kRebuilding;
    // A row that stays (found alone) and one that went (whose number ends
    // the numbers of rows that stay): "<number> " opens each text.
    const auto search = [&](double& used_index, double& found_same, double& took) {
      for (const std::int64_t row : {n - 2, old - 2}) {
        const std::string needle = fmt::format("{} ", row);
        used_index = search_index::usable(*db.reader1->lock()) ? 1 : 0;
        const auto asked = Steady::now();
        const auto got = searched(db, needle);
        if (row == n - 2) took = ms_between(asked, Steady::now());
        found_same = got == scanned(db, needle) ? 1 : 0;
        if (!found_same) break;
      }
    };
    search(by_index, same, search_ms);
    if (set_aside == 1) {
      // Searches scan until the rebuild from what is left is done.
      const auto asked = Steady::now();
      while (!search_index::usable(*db.reader1->lock())) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      rebuild_ms = ms_between(asked, Steady::now());
      search(by_index_rebuilt, same_rebuilt, search_rebuilt_ms);
    }
    done = true;
    copier.join();
    rebuild_wait_max = std::max(rebuild_wait_max, waited_rebuilding.load());
    state.ResumeTiming();
  }
  std::filesystem::remove_all(scratch);
  state.counters["hold_max_ms"] = hold_max;
  state.counters["checkpoint_ms"] = checkpoint;
  state.counters["copy_wait_max_ms"] = wait_max;
  state.counters["purge_ms"] = purge_ms;
  state.counters["removed"] = removed;
  state.counters["slices"] = slices;
  state.counters["set_aside"] = set_aside;
  state.counters["search_by_index"] = by_index;
  state.counters["search_same"] = same;
  state.counters["search_ms"] = search_ms;
  state.counters["rebuild_ms"] = rebuild_ms;
  if (set_aside == 1) {
    state.counters["rebuilt_search_by_index"] = by_index_rebuilt;
    state.counters["rebuilt_search_same"] = same_rebuilt;
    state.counters["rebuilt_search_ms"] = search_rebuilt_ms;
    state.counters["rebuild_copy_wait_max_ms"] = rebuild_wait_max;
  }
  state.SetLabel(
      fmt::format("{}; goals: hold <= {:.0f} ms, search_same = 1", sliced ? "slices" : "one statement", kGoalHoldMs));
}
BENCHMARK(BM_AutoPurgeOverHistory)
    ->Args({1, 100, 1})
    ->Args({1, 1'000, 1})
    ->Args({1, 10'000, 0})
    ->Args({0, 100, 1})
    ->Args({0, 1'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One text row deleted from the 1M history with the search index's
// triggers live: the write connection is held while each of the text's
// trigrams is deleted from the index, so the hold grows with the text.
// Figures: hold_ms for a text of the argument's length in bytes, beside the
// goal.
void BM_IndexedRowDelete(benchmark::State& state) {
  constexpr std::int64_t n = 1'000'000;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const auto source = started_history(n);
  const auto scratch = std::filesystem::temp_directory_path() / "tervo-bench-row-delete";
  double hold = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = open_copy(source, scratch, true);
    std::string text;
    for (std::int64_t w = 0; text.size() < bytes; ++w) text += fmt::format("word{} ", (w * 7919) % 100003);
    text.resize(bytes);
    {
      auto conn = db.write->lock();
      if (!conn->execute("INSERT INTO items (id, kind, text_content, captured_at, updated_at, formats_json, "
                         "entities_json) VALUES ('ROW', 'text', ?, 1, 1, '[]', '[]')",
                         text)) {
        std::abort();
      }
    }
    state.ResumeTiming();
    const auto began = Steady::now();
    {
      auto conn = db.write->lock();
      if (!conn->execute("DELETE FROM items WHERE id = 'ROW'")) std::abort();
    }
    hold = std::max(hold, ms_between(began, Steady::now()));
  }
  std::filesystem::remove_all(scratch);
  state.counters["hold_ms"] = hold;
  state.SetLabel(fmt::format("goal: hold <= {:.0f} ms", kGoalHoldMs));
}
BENCHMARK(BM_IndexedRowDelete)->Arg(300)->Arg(3'000)->Arg(30'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
