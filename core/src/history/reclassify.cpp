#include "core/src/history/reclassify.h"

#include <array>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace tervo::reclassify {
namespace {

constexpr const char* kTarget = "tervo_lib::reclassify";

struct Stale {
  std::string id;
  std::int64_t updated_at = 0;
};

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

sqlite::Result<std::vector<Stale>> scan(sqlite::Connection& conn, const std::string& engine_version) {
  auto stmt = conn.prepare(
      "SELECT id, updated_at FROM items\n"
      "WHERE kind IN ('text', 'object') AND engine_version != ?\n"
      "ORDER BY captured_at DESC");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, engine_version); !b) return std::unexpected(b.error());
  std::vector<Stale> list;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return list;
    auto id = stmt->get_text(0);
    if (!id) return std::unexpected(id.error());
    auto updated_at = stmt->get_int(1);
    if (!updated_at) return std::unexpected(updated_at.error());
    list.push_back({std::move(*id), *updated_at});
  }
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
  if (!*row) return std::nullopt;
  std::optional<std::string> text;
  Entry e;
  const std::array<std::optional<std::string>*, 5> into = {&text, &e.source.app_name, &e.source.app_key,
                                                           &e.source.window_title, &e.source.url};
  for (int c = 0; c < 5; ++c) {
    auto got = stmt->get_optional_text(c);
    if (!got) return std::unexpected(sqlite::to_host_error(got.error()));
    *into[c] = std::move(*got);
  }
  if (!text) return std::nullopt;
  e.text = std::move(*text);
  return e;
}

enum class Outcome { Rewritten, Unchanged, Failed };

Outcome process(backend::Backend& backend, const Stale& stale) {
  std::optional<Entry> entry;
  {
    auto conn = backend.db().write->lock();
    auto got = read_entry(*conn, stale);
    if (!got) {
      LOG_WARN(kTarget, "classification.sweep.row-failed id={} {}", log::quote_value(stale.id),
               log::quote_value(got.error().message()));
      return Outcome::Failed;
    }
    entry = std::move(*got);
  }
  if (!entry) return Outcome::Unchanged;
  const auto classification = backend::classify_within_limit(backend.classifier(), entry->text, entry->source);
  if (!classification) return Outcome::Unchanged;

  std::expected<bool, HostError> written;
  {
    auto conn = backend.db().write->lock();
    written = backend::Backend::write_classification(backend.clock(), *conn, stale.id, *classification,
                                                     backend.engine_version(), stale.updated_at);
  }
  if (written) return *written ? Outcome::Rewritten : Outcome::Unchanged;
  if (written.error().kind() == HostError::Kind::NotFound) return Outcome::Unchanged;
  LOG_WARN(kTarget, "classification.sweep.row-failed id={} {}", log::quote_value(stale.id),
           log::quote_value(written.error().message()));
  return Outcome::Failed;
}

}  // namespace

SweepCounts run_sweep(backend::Backend& backend) {
  const auto start = std::chrono::steady_clock::now();
  sqlite::Result<std::vector<Stale>> list;
  {
    auto conn = backend.db().write->lock();
    list = scan(*conn, backend.engine_version());
  }
  const std::int64_t scan_ms = ms_since(start);
  if (!list) {
    LOG_WARN(kTarget, "classification.sweep.scan-failed {}", log::quote_value(list.error().message));
    return {};
  }
  if (list->empty()) {
    LOG_DEBUG(kTarget, "classification.sweep nothing stale scan_ms={}", scan_ms);
    return {};
  }

  SweepCounts counts;
  counts.stale = list->size();
  for (const Stale& stale : *list) {
    Outcome outcome;
    try {
      outcome = process(backend, stale);
    } catch (...) {
      LOG_WARN(kTarget, "classification.sweep.row-panicked id={}", log::quote_value(stale.id));
      outcome = Outcome::Failed;
    }
    if (outcome == Outcome::Rewritten) ++counts.rewritten;
    if (outcome == Outcome::Failed) ++counts.failed;
  }
  if (log::enabled(log::Level::Info, kTarget)) {
    LOG_INFO(kTarget, "classification.sweep stale={} rewritten={} failed={} scan_ms={} elapsed_ms={}", counts.stale,
             counts.rewritten, counts.failed, scan_ms, ms_since(start));
  }
  return counts;
}

void spawn(std::shared_ptr<backend::Backend> backend) {
  std::thread([backend = std::move(backend)] { run_sweep(*backend); }).detach();
}

}  // namespace tervo::reclassify
