#include "core/src/database/search_index.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/files/perms.h"

namespace tervo::search_index {
namespace {

constexpr const char* kSearchIndexLog = "tervo_lib::search_index";
constexpr std::size_t kMaxTerms = 32;
constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();

// What earlier versions kept inside tervo.db.
constexpr const char* kDropFromMain =
    "DROP TRIGGER IF EXISTS main.item_search_insert;"
    "DROP TRIGGER IF EXISTS main.item_search_delete;"
    "DROP TRIGGER IF EXISTS main.item_search_update;"
    "DROP TABLE IF EXISTS main.item_search;";

constexpr const char* kIndexPragmas =
    "PRAGMA search.secure_delete = ON;"
    "PRAGMA search.journal_mode = WAL;";

constexpr const char* kCreateIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS search.item_search USING fts5(body, tokenize = 'trigram case_sensitive 1', "
    "content = '', detail = 'none');"
    "INSERT INTO search.item_search (item_search, rank) VALUES ('secure-delete', 1);"
    "CREATE TABLE IF NOT EXISTS search.item_search_state (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "ready INTEGER NOT NULL, texts INTEGER NOT NULL, rowid_sum INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO search.item_search_state (id, ready, texts, rowid_sum) VALUES (1, 0, 0, 0);"
    "UPDATE search.item_search_state SET ready = 0;";

// The triggers act on the rows up to `done` only: rows past it are indexed by
// a later batch of the rebuild. Names inside a trigger body are unqualified:
// `item_search_progress` is the temporary table, the other two the index's.
constexpr const char* kTriggers =
    "CREATE TEMP TABLE IF NOT EXISTS item_search_progress (done INTEGER NOT NULL);"
    "DELETE FROM temp.item_search_progress;"
    "INSERT INTO temp.item_search_progress (done) VALUES (-1);"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_insert AFTER INSERT ON items "
    "WHEN new.text_content IS NOT NULL AND new.rowid <= (SELECT done FROM item_search_progress) BEGIN "
    "INSERT INTO item_search (rowid, body) VALUES (new.rowid, tervo_fold(new.text_content)); "
    "UPDATE item_search_state SET texts = texts + 1, rowid_sum = rowid_sum + new.rowid; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_delete AFTER DELETE ON items "
    "WHEN old.text_content IS NOT NULL AND old.rowid <= (SELECT done FROM item_search_progress) BEGIN "
    "INSERT INTO item_search (item_search, rowid, body) VALUES ('delete', old.rowid, tervo_fold(old.text_content)); "
    "UPDATE item_search_state SET texts = texts - 1, rowid_sum = rowid_sum - old.rowid; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_update AFTER UPDATE OF text_content ON items "
    "WHEN old.rowid <= (SELECT done FROM item_search_progress) BEGIN "
    "INSERT INTO item_search (item_search, rowid, body) SELECT 'delete', old.rowid, tervo_fold(old.text_content) "
    "WHERE old.text_content IS NOT NULL; "
    "INSERT INTO item_search (rowid, body) SELECT new.rowid, tervo_fold(new.text_content) "
    "WHERE new.text_content IS NOT NULL; "
    "UPDATE item_search_state SET "
    "texts = texts - (old.text_content IS NOT NULL) + (new.text_content IS NOT NULL), "
    "rowid_sum = rowid_sum - iif(old.text_content IS NOT NULL, old.rowid, 0) "
    "+ iif(new.text_content IS NOT NULL, new.rowid, 0); END;";

constexpr const char* kBatch =
    "INSERT INTO search.item_search (rowid, body) SELECT rowid, tervo_fold(text_content) FROM main.items "
    "WHERE rowid > ?1 AND rowid <= ?2 AND text_content IS NOT NULL";
constexpr const char* kBatchState =
    "UPDATE search.item_search_state SET texts = texts + (SELECT count(*) FROM main.items "
    "WHERE rowid > ?1 AND rowid <= ?2 AND text_content IS NOT NULL), rowid_sum = rowid_sum + (SELECT "
    "coalesce(sum(rowid), 0) FROM main.items WHERE rowid > ?1 AND rowid <= ?2 AND text_content IS NOT NULL)";

std::filesystem::path index_path(const std::filesystem::path& data_dir) { return data_dir / FILE_NAME; }

void remove_files(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path.string() + suffix).c_str());
}

sqlite::Result<void> attach(sqlite::Connection& conn, const std::filesystem::path& path) {
  if (sqlite3_db_filename(conn.handle(), "search") != nullptr) return {};  // attached before
  auto done = conn.execute("ATTACH DATABASE ? AS search", path.string());
  if (!done) return std::unexpected(done.error());
  return {};
}

void detach(sqlite::Connection& conn) { (void)conn.execute_batch("DETACH DATABASE search"); }

// Makes the index's objects and the triggers, in one transaction.
sqlite::Result<void> prepare(sqlite::Connection& write) {
  if (auto r = write.execute_batch(kCreateIndex); !r) return r;
  return write.execute_batch(kTriggers);
}

// Whether the index's record of its texts equals what the items table holds.
sqlite::Result<bool> agrees(sqlite::Connection& write) {
  auto indexed = write.prepare("SELECT texts, rowid_sum FROM search.item_search_state WHERE id = 1");
  if (!indexed) return std::unexpected(indexed.error());
  auto row = indexed->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  auto texts = indexed->get_int(0);
  auto sum = indexed->get_int(1);
  if (!texts || !sum) return false;
  auto stored =
      write.prepare("SELECT count(*), coalesce(sum(rowid), 0) FROM main.items WHERE text_content IS NOT NULL");
  if (!stored) return std::unexpected(stored.error());
  auto srow = stored->step();
  if (!srow) return std::unexpected(srow.error());
  if (!*srow) return false;
  auto count = stored->get_int(0);
  auto total = stored->get_int(1);
  return count && total && *count == *texts && *total == *sum;
}

sqlite::Result<void> mark_in_step(sqlite::Connection& write) {
  if (auto r = write.execute("UPDATE temp.item_search_progress SET done = ?", kAll); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = write.execute("UPDATE search.item_search_state SET ready = 1"); !r) return std::unexpected(r.error());
  return {};
}

sqlite::Result<void> clear_index(sqlite::Connection& write) {
  if (auto r = write.execute_batch("INSERT INTO search.item_search (item_search) VALUES ('delete-all');"
                                   "UPDATE search.item_search_state SET texts = 0, rowid_sum = 0, ready = 0;"
                                   "UPDATE temp.item_search_progress SET done = -1;");
      !r) {
    return r;
  }
  return {};
}

// One batch in its own transaction: true when the index has caught up.
sqlite::Result<bool> rebuild_step(sqlite::Connection& write) {
  auto tx = sqlite::Transaction::begin(write, sqlite::Behavior::Immediate);
  if (!tx) return std::unexpected(tx.error());
  auto done = write.query_value<std::int64_t>("SELECT done FROM temp.item_search_progress");
  if (!done) return std::unexpected(done.error());
  if (*done == kAll) return true;
  auto top = write.query_value<std::int64_t>("SELECT coalesce(max(rowid), 0) FROM main.items");
  if (!top) return std::unexpected(top.error());
  const std::int64_t from = std::max<std::int64_t>(*done, 0);
  const std::int64_t to = from + REBUILD_BATCH;
  if (auto r = write.execute(kBatch, from, to); !r) return std::unexpected(r.error());
  if (auto r = write.execute(kBatchState, from, to); !r) return std::unexpected(r.error());
  const bool caught_up = to >= *top;
  if (caught_up) {
    if (auto r = mark_in_step(write); !r) return std::unexpected(r.error());
  } else if (auto r = write.execute("UPDATE temp.item_search_progress SET done = ?", to); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return caught_up;
}

// Attaches and prepares the index file; one retry on a fresh file when the
// existing one is not a database or is damaged.
sqlite::Result<void> attach_and_prepare(sqlite::Connection& write, const std::filesystem::path& path) {
  sqlite::Result<void> last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (auto made = perms::write_new(path, std::string_view(), perms::FILE_MODE); !made) {
        return std::unexpected(sqlite::Error{SQLITE_CANTOPEN, SQLITE_CANTOPEN, made.error().message});
      }
    } else {
      perms::set_mode(path, perms::FILE_MODE);
    }
    last = attach(write, path);
    if (last) {
      last = write.execute_batch(kIndexPragmas);
      if (last) {
        auto tx = sqlite::Transaction::begin(write);
        if (!tx) return std::unexpected(tx.error());
        last = prepare(write);
        if (last) last = tx->commit();
        if (!last) tx->rollback();
      }
      if (last) {
        // The state row must be readable; a damaged file fails here.
        if (auto read = agrees(write); !read) last = std::unexpected(read.error());
      }
      if (last) return {};
      detach(write);
    }
    LOG_WARN(kSearchIndexLog, "search-index.replaced err={}", log::quote_value(last.error().message));
    remove_files(path);
  }
  return last;
}

// The byte offsets at which the characters of a UTF-8 text start.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::expected<void, HostError> clean_main(sqlite::Connection& write) {
  // The list order (pinned first, each group newest first) read from an
  // index, so a page is cut without testing every row of a broad filter.
  if (auto r = write.execute_batch(
          "CREATE INDEX IF NOT EXISTS idx_items_list_order ON items (pinned DESC, captured_at DESC)");
      !r) {
    return std::unexpected(sqlite::to_host_error(r.error()));
  }
  auto present = write.query_value<std::int64_t>(
      "SELECT count(*) FROM main.sqlite_master WHERE name IN ('item_search', 'item_search_insert', "
      "'item_search_delete', 'item_search_update')");
  if (!present) return std::unexpected(sqlite::to_host_error(present.error()));
  if (*present == 0) return {};
  auto tx = sqlite::Transaction::begin(write);
  if (!tx) return std::unexpected(sqlite::to_host_error(tx.error()));
  if (auto r = write.execute_batch(kDropFromMain); !r) return std::unexpected(sqlite::to_host_error(r.error()));
  if (auto r = tx->commit(); !r) return std::unexpected(sqlite::to_host_error(r.error()));
  LOG_INFO(kSearchIndexLog, "search-index.moved-out-of-database");
  return {};
}

Status open_write(sqlite::Connection& write, const std::filesystem::path& data_dir) {
  const auto path = index_path(data_dir);
  if (auto ready = attach_and_prepare(write, path); !ready) {
    LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(ready.error().message));
    return Status::Off;
  }
  auto in_step = agrees(write);
  if (in_step && *in_step && mark_in_step(write)) {
    LOG_INFO(kSearchIndexLog, "search-index.in-step");
    return Status::InStep;
  }
  if (auto cleared = clear_index(write); !cleared) {
    LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(cleared.error().message));
    return Status::Off;
  }
  LOG_INFO(kSearchIndexLog, "search-index.rebuild-needed");
  return Status::NeedsBuild;
}

bool attach_reader(sqlite::Connection& reader, const std::filesystem::path& data_dir) {
  if (auto r = attach(reader, index_path(data_dir)); !r) {
    LOG_WARN(kSearchIndexLog, "search-index.reader-unattached err={}", log::quote_value(r.error().message));
    return false;
  }
  return true;
}

void rebuild(const std::weak_ptr<db::SharedConnection>& write) {
  std::int64_t batches = 0;
  for (;;) {
    const auto shared = write.lock();
    if (!shared) return;
    sqlite::Result<bool> step = false;
    {
      auto conn = shared->lock();
      step = rebuild_step(*conn);
    }
    if (!step) {
      LOG_WARN(kSearchIndexLog, "search-index.rebuild-failed err={}", log::quote_value(step.error().message));
      return;
    }
    ++batches;
    if (*step) {
      LOG_INFO(kSearchIndexLog, "search-index.rebuilt batches={}", batches);
      return;
    }
  }
}

Status start(const db::Db& db, const std::filesystem::path& data_dir) {
  Status status = Status::Off;
  {
    auto write = db.write->lock();
    if (auto cleaned = clean_main(*write); !cleaned) {
      // Its triggers would meet the old table: no index this run.
      LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(cleaned.error().message()));
      return Status::Off;
    }
    status = open_write(*write, data_dir);
  }
  if (status == Status::Off) return status;
  for (const auto& reader : {db.reader1, db.reader2}) {
    if (reader != db.write) attach_reader(*reader->lock(), data_dir);
  }
  if (status == Status::NeedsBuild) {
    std::thread([write = std::weak_ptr<db::SharedConnection>(db.write)] { rebuild(write); }).detach();
  }
  return status;
}

std::expected<void, HostError> ensure(sqlite::Connection& write) {
  if (auto cleaned = clean_main(write); !cleaned) return cleaned;
  const char* file = sqlite3_db_filename(write.handle(), "main");
  if (file == nullptr || *file == '\0') return std::unexpected(HostError::internal("the database has no file"));
  const Status status = open_write(write, std::filesystem::path(file).parent_path());
  if (status == Status::Off) return std::unexpected(HostError::internal("the search index could not be opened"));
  while (status == Status::NeedsBuild) {
    auto step = rebuild_step(write);
    if (!step) return std::unexpected(sqlite::to_host_error(step.error()));
    if (*step) break;
  }
  return {};
}

bool usable(sqlite::Connection& conn) {
  auto ready = conn.query_value<std::int64_t>("SELECT ready FROM search.item_search_state WHERE id = 1");
  return ready && *ready == 1;
}

std::optional<std::string> match_expression(std::string_view folded_needle) {
  if (folded_needle.find('\0') != std::string_view::npos) return std::nullopt;
  auto starts = char_starts(folded_needle);
  if (starts.size() < 3) return std::nullopt;
  starts.push_back(folded_needle.size());
  const std::size_t grams = starts.size() - 3;  // trigrams start at characters 0 .. grams - 1
  std::vector<std::string_view> terms;
  const std::size_t take = std::min(grams, kMaxTerms);
  for (std::size_t k = 0; k < take; ++k) {
    // Spread over the needle, first and last included.
    const std::size_t at = take == 1 ? 0 : k * (grams - 1) / (take - 1);
    const std::string_view gram = folded_needle.substr(starts[at], starts[at + 3] - starts[at]);
    if (std::find(terms.begin(), terms.end(), gram) == terms.end()) terms.push_back(gram);
  }
  std::string expr;
  for (const auto gram : terms) {
    if (!expr.empty()) expr += " AND ";
    expr += '"';
    for (const char c : gram) {
      if (c == '"') expr += '"';
      expr += c;
    }
    expr += '"';
  }
  return expr;
}

}  // namespace tervo::search_index
