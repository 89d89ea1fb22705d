/*
 * Finds rows classified under an engine version that is no longer current and classifies them
 * again, one at a time, on a background pass. A scan first gathers ids and timestamps in slices;
 * then each row is re-read, classified and written back. The write connection is locked only for
 * the short database steps, so other writers can get in between. The `updated_at` noted by the
 * scan ties the steps together: a row edited since then is left alone. A stop request is honoured
 * between slices and between rows.
 */
#include "core/src/history/reclassify.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/src/util/background.h"

namespace tervo::reclassify {
namespace {

constexpr const char* kReclassifyLog = "tervo_lib::reclassify";

// A row noted by the scan. `updated_at` serves as its version in the later read and write; the
// other two numbers only set the processing order.
struct Stale {
  std::string id;
  std::int64_t updated_at = 0;
  std::int64_t captured_at = 0;
  std::int64_t rowid = 0;
};

// Rows looked at per hold of the write connection: a copy waits for one
// such slice at most (a few milliseconds), never for the whole history.
constexpr std::int64_t kScanSlice = 1000;

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The stale rows whose row id lies in (from, from + kScanSlice].
sqlite::Result<void> scan_slice(sqlite::Connection& conn, const std::string& engine_version, std::int64_t from,
                                std::vector<Stale>& list) {
  auto stmt = conn.prepare_cached(SCAN_SLICE_SQL);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_values(from, from + kScanSlice, engine_version); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto id = stmt->get_text(0);
    if (!id) return std::unexpected(id.error());
    auto updated_at = stmt->get_int(1);
    auto captured_at = stmt->get_int(2);
    auto rowid = stmt->get_int(3);
    // A failed read of any of the three integers is reported as the same no-rows error, and ends
    // the whole scan.
    if (!updated_at || !captured_at || !rowid) return std::unexpected(sqlite::no_rows_error());
    list.push_back({std::move(*id), *updated_at, *captured_at, *rowid});
  }
}

// Every stale row, newest capture first, read in slices of row ids with the
// write connection held for one slice at a time. A stop ends the scan with
// what it found so far.
sqlite::Result<std::vector<Stale>> scan(const db::ConnectionRef& write, const std::string& engine_version,
                                        const std::stop_token& stop) {
  // The upper bound is read once, so the loop ends even while new rows keep arriving.
  std::int64_t top = 0;
  {
    auto conn = write->lock();
    auto max = conn->query_value<std::int64_t>("SELECT coalesce(max(rowid), 0) FROM items");
    if (!max) return std::unexpected(max.error());
    top = *max;
  }
  std::vector<Stale> list;
  // With top = 2500 the slices start at 0, 1000 and 2000; the last reaches to 3000. An empty table
  // gives top = 0 and no slice.
  for (std::int64_t from = 0; from < top && !stop.stop_requested(); from += kScanSlice) {
    {
      auto conn = write->lock();
      if (auto done = scan_slice(*conn, engine_version, from, list); !done) return std::unexpected(done.error());
    }
    // Runs after the block above has released the connection, so a pause here holds up no writer.
    background::breathe();
  }
  // Slices arrive in row id order, so the capture order is made here; equal capture times fall
  // back to the higher row id.
  std::sort(list.begin(), list.end(), [](const Stale& a, const Stale& b) {
    return a.captured_at != b.captured_at ? a.captured_at > b.captured_at : a.rowid > b.rowid;
  });
  return list;
}

struct Entry {
  std::string text;
  backend::SourceInfo source;
};

// The entry's text and source while the row is unchanged since the scan.
std::expected<std::optional<Entry>, HostError> read_entry(sqlite::Connection& conn, const Stale& stale) {
  auto stmt = conn.prepare_cached(
      "SELECT text_content, source_app_name, source_app_key, source_window_title,\n"
      "source_url\n"
      "FROM items WHERE id = ? AND updated_at = ?");
  if (!stmt) return std::unexpected(sqlite::to_host_error(stmt.error()));
  if (auto b = stmt->bind_values(stale.id, stale.updated_at); !b) {
    return std::unexpected(sqlite::to_host_error(b.error()));
  }
  auto row = stmt->step();
  if (!row) return std::unexpected(sqlite::to_host_error(row.error()));
  // No match means the row was deleted or its `updated_at` has moved on; neither is an error.
  if (!*row) return std::nullopt;
  std::optional<std::string> text;
  Entry e;
  // The targets follow the column order of the SELECT above; change both together.
  const std::array<std::optional<std::string>*, 5> into = {&text, &e.source.app_name, &e.source.app_key,
                                                           &e.source.window_title, &e.source.url};
  for (int c = 0; c < 5; ++c) {
    auto got = stmt->get_optional_text(c);
    if (!got) return std::unexpected(sqlite::to_host_error(got.error()));
    *into[c] = std::move(*got);
  }
  // A row without text has nothing to classify and is passed over like a changed one.
  if (!text) return std::nullopt;
  e.text = std::move(*text);
  return e;
}

enum class Outcome { Rewritten, Unchanged, Failed };

// Locks twice, for the read and for the write, and classifies in between without the lock, so a
// slow text does not block other writers.
Outcome process(backend::Backend& backend, const Stale& stale) {
  std::optional<Entry> entry;
  {
    auto conn = backend.db().write->lock();
    auto got = read_entry(*conn, stale);
    if (!got) {
      LOG_WARN(kReclassifyLog, "classification.sweep.row-failed id={} {}", log::quote_value(stale.id),
               log::quote_value(got.error().message()));
      return Outcome::Failed;
    }
    entry = std::move(*got);
  }
  if (!entry) return Outcome::Unchanged;
  const auto classification = backend::classify_within_limit(backend.classifier(), entry->text, entry->source);
  // No result from the classifier leaves the stored row as it is and does not count as a failure.
  if (!classification) return Outcome::Unchanged;

  std::expected<bool, HostError> written;
  {
    auto conn = backend.db().write->lock();
    // The row may have changed while the lock was free, so the scanned `updated_at` goes along
    // with the new classification.
    written = backend::Backend::write_classification(backend.clock(), *conn, stale.id, *classification,
                                                     backend.engine_version(), stale.updated_at);
  }
  if (written) return *written ? Outcome::Rewritten : Outcome::Unchanged;
  // The row vanished between read and write, which is an ordinary outcome here and not worth a
  // warning.
  if (written.error().kind() == HostError::Kind::NotFound) return Outcome::Unchanged;
  LOG_WARN(kReclassifyLog, "classification.sweep.row-failed id={} {}", log::quote_value(stale.id),
           log::quote_value(written.error().message()));
  return Outcome::Failed;
}

}  // namespace

SweepCounts run_sweep(backend::Backend& backend, const std::stop_token& stop) {
  const auto start = std::chrono::steady_clock::now();
  auto list = scan(backend.db().write, backend.engine_version(), stop);
  const std::int64_t scan_ms = ms_since(start);
  if (!list) {
    LOG_WARN(kReclassifyLog, "classification.sweep.scan-failed {}", log::quote_value(list.error().message));
    return {};
  }
  // A stop during the scan leaves a partial list, which is dropped; the counts come back as zeros.
  if (stop.stop_requested()) return {};
  if (list->empty()) {
    LOG_DEBUG(kReclassifyLog, "classification.sweep nothing stale scan_ms={}", scan_ms);
    return {};
  }

  SweepCounts counts;
  counts.stale = list->size();
  for (const Stale& stale : *list) {
    // A stop here keeps the counts so far but skips the summary line; `stale` still holds the full
    // list size.
    if (stop.stop_requested()) return counts;
    Outcome outcome;
    // An exception costs only the row that raised it; the sweep goes on with the next.
    try {
      outcome = process(backend, stale);
    } catch (...) {
      LOG_WARN(kReclassifyLog, "classification.sweep.row-panicked id={}", log::quote_value(stale.id));
      outcome = Outcome::Failed;
    }
    // Unchanged rows enter neither count: 5 stale with 2 rewritten and 1 failed means 2 were
    // passed over.
    if (outcome == Outcome::Rewritten) ++counts.rewritten;
    if (outcome == Outcome::Failed) ++counts.failed;
  }
  if (log::enabled(log::Level::Info, kReclassifyLog)) {
    LOG_INFO(kReclassifyLog, "classification.sweep stale={} rewritten={} failed={} scan_ms={} elapsed_ms={}",
             counts.stale, counts.rewritten, counts.failed, scan_ms, ms_since(start));
  }
  return counts;
}

// The task holds its own share of the backend, which therefore outlives the caller's reference
// while the sweep runs. The counts are discarded; the log is their only trace.
void spawn(std::shared_ptr<backend::Backend> backend, background::Passes& passes) {
  (void)passes.start([backend = std::move(backend)](std::stop_token stop) { (void)run_sweep(*backend, stop); });
}

}  // namespace tervo::reclassify
