#include "core/src/database/search_index_file.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/src/database/db.h"
#include "core/src/database/search_index.h"
#include "core/src/database/search_index_faults.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/perms.h"
#include "core/src/util/siphash.h"
#include "platform/common/private_files.h"

namespace tervo::search_index {
namespace {

// The index file's own name and those of its log files.
constexpr const char* kFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

// The layout of the index file and of its record; another value is rebuilt.
constexpr std::int64_t kFormat = 2;

// The index and its record: whether a rebuild finished (`complete`), and the
// number and checksum of the texts it holds.
constexpr const char* kCreateIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS search.item_search USING fts5(body, tokenize = 'trigram case_sensitive 1', "
    "content = '', detail = 'none');"
    "INSERT INTO search.item_search (item_search, rank) VALUES ('secure-delete', 1);"
    "CREATE TABLE IF NOT EXISTS search.item_search_meta (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "format INTEGER NOT NULL, complete INTEGER NOT NULL, texts INTEGER NOT NULL, checksum INTEGER NOT NULL);";

}  // namespace

const char* const kDropFromMain =
    "DROP TRIGGER IF EXISTS main.item_search_insert;"
    "DROP TRIGGER IF EXISTS main.item_search_delete;"
    "DROP TRIGGER IF EXISTS main.item_search_update;"
    "DROP TABLE IF EXISTS main.item_search;";

const char* const kIndexPragmas =
    "PRAGMA search.secure_delete = ON;"
    "PRAGMA search.journal_mode = WAL;";

const char* const kDropTriggers =
    "DROP TRIGGER IF EXISTS temp.item_search_insert;"
    "DROP TRIGGER IF EXISTS temp.item_search_delete;"
    "DROP TRIGGER IF EXISTS temp.item_search_update;";

// The triggers run only while tervo_search_live() says so, and act on the
// rows up to the rebuild's `done` only: rows past it are indexed by a later
// batch. While a check runs they also keep its sum for the rows it has read.
// Names inside a trigger body are unqualified: `item_search_progress` and
// `item_search_check` are temporary tables, the other two the index's.
const char* const kTriggers =
    "CREATE TEMP TABLE IF NOT EXISTS item_search_progress (done INTEGER NOT NULL);"
    "DELETE FROM temp.item_search_progress;"
    "INSERT INTO temp.item_search_progress (done) VALUES (-1);"
    "CREATE TEMP TABLE IF NOT EXISTS item_search_check (done INTEGER NOT NULL, texts INTEGER NOT NULL, "
    "checksum INTEGER NOT NULL);"
    "DELETE FROM temp.item_search_check;"
    "INSERT INTO temp.item_search_check (done, texts, checksum) VALUES (-1, 0, 0);"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_insert AFTER INSERT ON items "
    "WHEN new.text_content IS NOT NULL AND tervo_search_live() BEGIN "
    "INSERT INTO item_search (rowid, body) SELECT new.rowid, tervo_fold(new.text_content) "
    "WHERE new.rowid <= (SELECT done FROM item_search_progress); "
    "UPDATE item_search_meta SET texts = texts + 1, checksum = tervo_search_mix(checksum, new.rowid, "
    "new.text_content, 1) WHERE new.rowid <= (SELECT done FROM item_search_progress); "
    "UPDATE item_search_check SET texts = texts + 1, checksum = tervo_search_mix(checksum, new.rowid, "
    "new.text_content, 1) WHERE new.rowid <= done; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_delete AFTER DELETE ON items "
    "WHEN old.text_content IS NOT NULL AND tervo_search_live() BEGIN "
    "INSERT INTO item_search (item_search, rowid, body) SELECT 'delete', old.rowid, tervo_fold(old.text_content) "
    "WHERE old.rowid <= (SELECT done FROM item_search_progress); "
    "UPDATE item_search_meta SET texts = texts - 1, checksum = tervo_search_mix(checksum, old.rowid, "
    "old.text_content, -1) WHERE old.rowid <= (SELECT done FROM item_search_progress); "
    "UPDATE item_search_check SET texts = texts - 1, checksum = tervo_search_mix(checksum, old.rowid, "
    "old.text_content, -1) WHERE old.rowid <= done; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_update AFTER UPDATE OF text_content ON items "
    "WHEN tervo_search_live() BEGIN "
    "INSERT INTO item_search (item_search, rowid, body) SELECT 'delete', old.rowid, tervo_fold(old.text_content) "
    "WHERE old.text_content IS NOT NULL AND old.rowid <= (SELECT done FROM item_search_progress); "
    "INSERT INTO item_search (rowid, body) SELECT new.rowid, tervo_fold(new.text_content) "
    "WHERE new.text_content IS NOT NULL AND new.rowid <= (SELECT done FROM item_search_progress); "
    "UPDATE item_search_meta SET "
    "texts = texts - (old.text_content IS NOT NULL) + (new.text_content IS NOT NULL), "
    "checksum = tervo_search_mix(tervo_search_mix(checksum, old.rowid, old.text_content, -1), new.rowid, "
    "new.text_content, 1) WHERE old.rowid <= (SELECT done FROM item_search_progress); "
    "UPDATE item_search_check SET "
    "texts = texts - (old.text_content IS NOT NULL) + (new.text_content IS NOT NULL), "
    "checksum = tervo_search_mix(tervo_search_mix(checksum, old.rowid, old.text_content, -1), new.rowid, "
    "new.text_content, 1) WHERE old.rowid <= done; END;";

const char* const kIndexRow = "INSERT INTO search.item_search (rowid, body) VALUES (?1, tervo_fold(?2))";

void remove_files(const std::filesystem::path& path) {
  for (const char* suffix : kFileSuffixes) ::unlink((path.string() + suffix).c_str());
}

sqlite::Result<void> attach(sqlite::Connection& conn, const std::filesystem::path& path) {
  if (sqlite3_db_filename(conn.handle(), "search") != nullptr) return {};  // attached before
  // SQLite would follow a link: whatever it names is never opened.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(sqlite::Error{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "the index file is a link"});
  }
  auto done = conn.execute("ATTACH DATABASE ? AS search", path.string());
  if (!done) return std::unexpected(done.error());
  return {};
}

// False when the index stays attached (a damaged index can leave a read of
// its own open on the connection).
bool detach(sqlite::Connection& conn) {
  if (sqlite3_db_filename(conn.handle(), "search") == nullptr) return true;
  (void)conn.execute_batch("DETACH DATABASE search");
  return sqlite3_db_filename(conn.handle(), "search") == nullptr;
}

// ---- the SQL functions of the triggers ----

namespace {

void sql_live(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto& state = *static_cast<std::shared_ptr<State>*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, state->live() && !state->suspended.load() ? 1 : 0);
}

// tervo_search_mix(sum, rowid, text, sign): the sum with the text's term
// added (sign 1) or taken away (sign -1); a NULL text changes nothing.
void sql_mix(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto sum = static_cast<std::uint64_t>(sqlite3_value_int64(argv[0]));
  if (sqlite3_value_type(argv[2]) != SQLITE_NULL) {
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(argv[2]));
    const std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[2])));
    const std::uint64_t term = text_term(sqlite3_value_int64(argv[1]), text);
    sum = sqlite3_value_int64(argv[3]) < 0 ? sum - term : sum + term;
  }
  sqlite3_result_int64(ctx, static_cast<std::int64_t>(sum));
}

void free_state(void* p) { delete static_cast<std::shared_ptr<State>*>(p); }

}  // namespace

sqlite::Result<void> install_functions(sqlite::Connection& conn, const std::shared_ptr<State>& state) {
  auto* held = new std::shared_ptr<State>(state);
  if (sqlite3_create_function_v2(conn.handle(), "tervo_search_live", 0, SQLITE_UTF8, held, sql_live, nullptr, nullptr,
                                 free_state) != SQLITE_OK) {
    return std::unexpected(conn.last_error());
  }
  if (sqlite3_create_function_v2(conn.handle(), "tervo_search_mix", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 sql_mix, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(conn.last_error());
  }
  return {};
}

// ---- the file ----

namespace {

// A link, a folder or anything else that is no plain file where the index
// keeps a file of its own is unusable: it goes (a link as itself, never what
// it names), logged, and the index makes a file of its own.
void drop_unusable(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  const std::string name = path.filename().string();
  const char* kind = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "folder" : "other";
  std::expected<void, IoError> removed;
  if (S_ISDIR(st.st_mode)) {
    auto parent = no_follow::open_dir(path.parent_path());
    removed = parent ? no_follow::remove_at(*parent, name) : std::unexpected(parent.error());
  } else if (::unlink(path.c_str()) != 0) {
    removed = std::unexpected(IoError::last());
  }
  if (removed) {
    LOG_WARN(kSearchIndexLog, "search-index.unusable-file-removed name={} kind={}", log::quote_value(name), kind);
  } else {
    LOG_WARN(kSearchIndexLog, "search-index.unusable-file-kept name={} kind={} err={}", log::quote_value(name), kind,
             log::quote_value(removed.error().message));
  }
}

// Makes the index's objects, its record and the triggers.
sqlite::Result<void> prepare(sqlite::Connection& write) {
  auto tx = sqlite::Transaction::begin(write);
  if (!tx) return std::unexpected(tx.error());
  // An index table that went missing (another program dropped it) comes back
  // empty: its record then no longer says complete.
  auto present =
      write.query_value<std::int64_t>("SELECT count(*) FROM search.sqlite_master WHERE name = 'item_search'");
  if (!present) return std::unexpected(present.error());
  if (auto r = write.execute_batch(kCreateIndex); !r) return r;
  if (*present == 0) {
    if (auto r = write.execute_batch("UPDATE search.item_search_meta SET complete = 0"); !r) return r;
  }
  if (auto r = write.execute("INSERT OR IGNORE INTO search.item_search_meta (id, format, complete, texts, checksum) "
                             "VALUES (1, ?, 0, 0, 0)",
                             kFormat);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = write.execute_batch(kTriggers); !r) return r;
  return tx->commit();
}

}  // namespace

sqlite::Result<Record> read_record(sqlite::Connection& write) {
  auto stmt =
      write.prepare_cached("SELECT format, complete, texts, checksum FROM search.item_search_meta WHERE id = 1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return Record{};
  auto format = stmt->get_int(0);
  auto complete = stmt->get_int(1);
  auto texts = stmt->get_int(2);
  auto checksum = stmt->get_int(3);
  if (!format || !complete || !texts || !checksum) return Record{};
  return Record{*format == kFormat && *complete == 1, *texts, *checksum};
}

sqlite::Result<Record> attach_and_prepare(sqlite::Connection& write, const std::filesystem::path& path, bool fresh) {
  sqlite::Error last;
  if (fresh) remove_files(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const char* suffix : kFileSuffixes) drop_unusable(path.string() + suffix);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (auto made = platform::write_new(path, std::string_view(), perms::FILE_MODE); !made) {
        return std::unexpected(sqlite::Error{SQLITE_CANTOPEN, SQLITE_CANTOPEN, made.error().message});
      }
    } else {
      perms::set_mode(path, perms::FILE_MODE);
    }
    sqlite::Result<void> step = attach(write, path);
    if (step) step = write.execute_batch(kIndexPragmas);
    if (step) step = prepare(write);
    if (step) {
      auto record = read_record(write);
      if (record) return record;
      step = std::unexpected(record.error());
    }
    last = step.error();
    (void)write.execute_batch(kDropTriggers);
    detach(write);
    LOG_WARN(kSearchIndexLog, "search-index.replaced err={}", log::quote_value(last.message));
    remove_files(path);
  }
  return std::unexpected(last);
}

sqlite::Result<void> replace_file(sqlite::Connection& write, const std::shared_ptr<State>& state) {
  state->mode = Mode::Off;
  if (auto r = write.execute_batch(kDropTriggers); !r) return r;
  if (!detach(write)) {
    // The file cannot be let go this run: it goes from the folder, so the
    // next start builds a new one, and this run scans.
    remove_files(index_path(state->dir));
    return std::unexpected(sqlite::Error{SQLITE_BUSY, SQLITE_BUSY, "the damaged index is still in use"});
  }
  write.set_fault_handler(index_file_handler());
  auto made = attach_and_prepare(write, index_path(state->dir), true);
  watch_writes(write, state);
  if (!made) return std::unexpected(made.error());
  ++state->generation;
  state->mode = Mode::Kept;
  return {};
}

// ---- the agreement ----

namespace {

bool out_of_budget(Clock::time_point began, std::int64_t rows) {
  return rows >= REBUILD_BATCH ||
         std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count() >= PASS_BUDGET_US;
}

}  // namespace

std::string_view text_of(sqlite3_stmt* stmt, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
  return {bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

sqlite::Result<std::int64_t> temp_value(sqlite::Connection& write, const char* sql) {
  return write.query_value<std::int64_t>(sql);
}

namespace {

// The newest texts the index holds, each as the start of its fold.
constexpr const char* kNewestTexts =
    "SELECT rowid, substr(tervo_fold(substr(text_content, 1, 64)), 1, 24) FROM main.items "
    "WHERE text_content IS NOT NULL AND rowid <= (SELECT done FROM temp.item_search_progress) "
    "ORDER BY rowid DESC LIMIT 8";

// Whether the index itself finds a few of the newest texts: one whose
// structure record was damaged holds nothing while its record and every
// integrity check say all is well.
sqlite::Result<bool> finds_the_newest(sqlite::Connection& write) {
  auto newest = write.prepare_cached(kNewestTexts);
  if (!newest) return std::unexpected(newest.error());
  std::vector<std::pair<std::int64_t, std::string>> probes;
  for (;;) {
    auto row = newest->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The fold of the text's first 64 characters, of which only the start
    // is taken: the fold of a cut text can differ from the whole's at the cut.
    if (auto match = match_expression(text_of(newest->handle(), 1))) {
      probes.emplace_back(sqlite3_column_int64(newest->handle(), 0), std::move(*match));
    }
  }
  newest->reset();
  for (const auto& [rowid, match] : probes) {
    auto found = write.query_value<std::int64_t>(
        "SELECT count(*) FROM search.item_search WHERE item_search MATCH ?1 AND rowid = ?2", match, rowid);
    if (!found) return std::unexpected(found.error());
    if (*found == 0) return false;
  }
  return true;
}

}  // namespace

sqlite::Result<Verdict> check_step(sqlite::Connection& write) {
  const auto began = Clock::now();
  auto tx = sqlite::Transaction::begin(write, sqlite::Behavior::Immediate);
  if (!tx) return std::unexpected(tx.error());
  auto done = temp_value(write, "SELECT done FROM temp.item_search_check");
  if (!done) return std::unexpected(done.error());
  auto rows = write.prepare_cached(ROWS_FROM_SQL);
  if (!rows) return std::unexpected(rows.error());
  if (auto b = rows->bind(1, *done); !b) return std::unexpected(b.error());
  std::int64_t last = *done, read = 0, texts = 0;
  std::uint64_t sum = 0;
  bool finished = false;
  for (;;) {
    if (out_of_budget(began, read)) break;
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
      finished = true;
      break;
    }
    ++read;
    last = sqlite3_column_int64(rows->handle(), 0);
    if (sqlite3_column_type(rows->handle(), 1) == SQLITE_NULL) continue;
    ++texts;
    sum += text_term(last, text_of(rows->handle(), 1));
  }
  rows->reset();
  auto stmt = write.prepare_cached("SELECT texts, checksum FROM temp.item_search_check");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  const std::int64_t total_texts = sqlite3_column_int64(stmt->handle(), 0) + texts;
  const auto total =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(sqlite3_column_int64(stmt->handle(), 1)) + sum);
  stmt->reset();
  Verdict verdict = Verdict::Pending;
  if (finished) {
    auto record = read_record(write);
    if (!record) return std::unexpected(record.error());
    verdict = record->complete && record->texts == total_texts && record->checksum == total ? Verdict::Agrees
                                                                                            : Verdict::Disagrees;
    if (verdict == Verdict::Agrees) {
      auto finds = finds_the_newest(write);
      if (!finds) return std::unexpected(finds.error());
      if (!*finds) verdict = Verdict::Disagrees;
    }
    if (auto r = write.execute("UPDATE temp.item_search_check SET done = -1, texts = 0, checksum = 0"); !r) {
      return std::unexpected(r.error());
    }
  } else if (auto r = write.execute("UPDATE temp.item_search_check SET done = ?1, texts = ?2, checksum = ?3", last,
                                    total_texts, total);
             !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return verdict;
}

namespace {

// Asked by SQLite every few thousand steps of a long read: non-zero ends it.
int stop_asked(void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; }

}  // namespace

std::optional<std::string> file_integrity(const std::filesystem::path& path, const std::stop_token& stop) {
  auto conn = sqlite::Connection::open(path.string(), db::READ_FLAGS | SQLITE_OPEN_NOFOLLOW);
  if (!conn) return conn.error().message;
  conn->set_fault_handler(index_file_handler());
  (void)conn->execute_batch("PRAGMA busy_timeout = 5000;");
  sqlite3_progress_handler(conn->handle(), 1000, &stop_asked, const_cast<std::stop_token*>(&stop));
  std::optional<std::string> answer;
  {
    // A stop also breaks into a wait for the file or a long step.
    std::stop_callback interrupt(stop, [handle = conn->handle()] { sqlite3_interrupt(handle); });
    auto verdict = conn->query_value<std::string>("PRAGMA quick_check(1)");
    answer = verdict ? *verdict : verdict.error().message;
  }
  sqlite3_progress_handler(conn->handle(), 0, nullptr, nullptr);
  if (stop.stop_requested()) return std::nullopt;
  return answer;
}

std::uint64_t text_term(std::int64_t rowid, std::string_view text) {
  SipHasher13 hasher;
  hasher.write_i64_le(rowid);
  hasher.write(text);
  return hasher.finish();
}

}  // namespace tervo::search_index
