#include "core/src/database/search_index.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/database/search_fold.h"
#include "core/src/files/perms.h"
#include "core/src/util/siphash.h"

namespace tervo::search_index {
namespace {

constexpr const char* kSearchIndexLog = "tervo_lib::search_index";
constexpr std::size_t kMaxTerms = 32;
constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
// The layout of the index file and of its record; another value is rebuilt.
constexpr std::int64_t kFormat = 2;

// What earlier versions kept inside tervo.db.
constexpr const char* kDropFromMain =
    "DROP TRIGGER IF EXISTS main.item_search_insert;"
    "DROP TRIGGER IF EXISTS main.item_search_delete;"
    "DROP TRIGGER IF EXISTS main.item_search_update;"
    "DROP TABLE IF EXISTS main.item_search;";

constexpr const char* kIndexPragmas =
    "PRAGMA search.secure_delete = ON;"
    "PRAGMA search.journal_mode = WAL;";

// The index and its record: whether a rebuild finished (`complete`), and the
// number and checksum of the texts it holds.
constexpr const char* kCreateIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS search.item_search USING fts5(body, tokenize = 'trigram case_sensitive 1', "
    "content = '', detail = 'none');"
    "INSERT INTO search.item_search (item_search, rank) VALUES ('secure-delete', 1);"
    "CREATE TABLE IF NOT EXISTS search.item_search_meta (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "format INTEGER NOT NULL, complete INTEGER NOT NULL, texts INTEGER NOT NULL, checksum INTEGER NOT NULL);";

constexpr const char* kDropTriggers =
    "DROP TRIGGER IF EXISTS temp.item_search_insert;"
    "DROP TRIGGER IF EXISTS temp.item_search_delete;"
    "DROP TRIGGER IF EXISTS temp.item_search_update;";

// The triggers run only while tervo_search_live() says so, and act on the
// rows up to the rebuild's `done` only: rows past it are indexed by a later
// batch. While a check runs they also keep its sum for the rows it has read.
// Names inside a trigger body are unqualified: `item_search_progress` and
// `item_search_check` are temporary tables, the other two the index's.
constexpr const char* kTriggers =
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

constexpr const char* kIndexRow = "INSERT INTO search.item_search (rowid, body) VALUES (?1, tervo_fold(?2))";

// The shared state of one index file: whether the triggers run, whether
// searches may use it, and the background pass.
struct State {
  std::filesystem::path dir;
  std::string key;                           // the file's name as SQLite reports it
  std::atomic<bool> live{false};             // the triggers keep the index
  std::atomic<bool> trusted{false};          // searches may use it
  std::atomic<std::uint64_t> generation{0};  // bumped when the file is replaced
  std::mutex mutex;                          // guards what follows
  bool pass_running = false;
  bool replace_wanted = false;
  bool check_wanted = false;
  // Until launch, a pass that is wanted waits: nothing reads the history
  // before capture is live.
  bool deferred = false;
  // Deletes under way that set the index aside: the rebuild waits for them,
  // so that it never indexes a row that is about to go.
  int held = 0;
  // Deletes under way whose index work is journaled (see Journaled): the
  // journal is applied once the last of them ends.
  int journaled = 0;
  // The write connection's triggers journal changes instead of writing the
  // index: while a build runs, or from a journaled delete until the pass
  // after it has applied the journal.
  bool journaling = false;
  std::weak_ptr<background::Passes> passes;   // runs the pass once launched
  std::weak_ptr<db::SharedConnection> write;  // set by start; none for ensure
  std::map<sqlite3*, std::uint64_t> readers;  // the generation each reader attached
};

// Every open index by file name; a state lives as long as its write
// connection (which holds it through tervo_search_live) or a pass.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<State>> states;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::filesystem::path index_path(const std::filesystem::path& data_dir) { return data_dir / FILE_NAME; }

std::string attached_name(sqlite::Connection& conn) {
  const char* name = sqlite3_db_filename(conn.handle(), "search");
  return name ? std::string(name) : std::string();
}

std::shared_ptr<State> state_of(sqlite::Connection& conn) {
  const std::string key = attached_name(conn);
  if (key.empty()) return nullptr;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.states.find(key);
  return it == r.states.end() ? nullptr : it->second.lock();
}

void remove_files(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path.string() + suffix).c_str());
}

sqlite::Result<void> attach(sqlite::Connection& conn, const std::filesystem::path& path) {
  if (sqlite3_db_filename(conn.handle(), "search") != nullptr) return {};  // attached before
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

void sql_live(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto* state = static_cast<std::shared_ptr<State>*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, (*state)->live.load() ? 1 : 0);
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

// ---- dropping the index after an error ----

void spawn_pass(const std::shared_ptr<State>& state);

// Turns the index off for searches and triggers and asks for a replacement
// in the background; `say` logs why, once per replacement asked for.
template <class Say>
void turn_off_and_replace(const std::shared_ptr<State>& state, Say say) {
  const bool was_on = state->trusted.exchange(false) | state->live.exchange(false);
  {
    std::lock_guard lock(state->mutex);
    if (state->replace_wanted && !was_on) return;
    state->replace_wanted = true;
  }
  say();
  spawn_pass(state);
}

// The same after an error.
void drop(const std::shared_ptr<State>& state, const sqlite::Error& error) {
  turn_off_and_replace(
      state, [&] { LOG_WARN(kSearchIndexLog, "search-index.dropped err={}", log::quote_value(error.message)); });
}

// Errors that can come from the index file rather than from the statement
// itself; a constraint, a busy or locked file or an interruption cannot.
bool index_kind(const sqlite::Error& error) {
  switch (error.code) {
    case SQLITE_CONSTRAINT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_INTERRUPT:
    case SQLITE_NOMEM:
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_ABORT:
    case 0:
      return false;
    default:
      return true;
  }
}

bool names_index(std::string_view sql) { return sql.find("item_search") != std::string_view::npos; }

// The write connection's handler: a statement of the index's own that fails
// drops it; any other write that fails while the triggers run is made again
// without them (turned off, or, for a statement that cannot even compile
// with them, dropped).
sqlite::FaultHandler write_fault_handler(const std::weak_ptr<State>& weak) {
  return [weak](const sqlite::Error& error, std::string_view sql, sqlite3* db, bool compiling) {
    auto state = weak.lock();
    if (!state || !index_kind(error)) return sqlite::FaultVerdict::NotMine;
    if (names_index(sql)) {
      drop(state, error);
      return sqlite::FaultVerdict::Claimed;
    }
    // A write whose triggers no longer compile (the index's table went
    // missing), when it is first prepared or when a schema change makes it
    // compile again: the triggers go, and the replacement makes them again.
    const bool trigger_fault = names_index(error.message) || error.message.find("tervo_search") != std::string::npos;
    if (compiling || trigger_fault) {
      const bool index_fault = trigger_fault || error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB;
      if (!index_fault) return sqlite::FaultVerdict::NotMine;
      drop(state, error);
      const bool dropped = sqlite3_exec(db, kDropTriggers, nullptr, nullptr, nullptr) == SQLITE_OK;
      return dropped ? sqlite::FaultVerdict::Retry : sqlite::FaultVerdict::NotMine;
    }
    if (!state->live.load()) return sqlite::FaultVerdict::NotMine;
    drop(state, error);
    return sqlite::FaultVerdict::Retry;
  };
}

// A reader's handler: a failed search through the index drops it (the
// caller then scans).
sqlite::FaultHandler read_fault_handler(const std::weak_ptr<State>& weak) {
  return [weak](const sqlite::Error& error, std::string_view sql, sqlite3*, bool) {
    auto state = weak.lock();
    if (!state || !names_index(sql)) return sqlite::FaultVerdict::NotMine;
    drop(state, error);
    return sqlite::FaultVerdict::Claimed;
  };
}

// While the index file is attached and prepared, every error is the index
// file's: none is a sign of a damaged tervo.db.
sqlite::FaultHandler index_file_handler() {
  return [](const sqlite::Error&, std::string_view, sqlite3*, bool) { return sqlite::FaultVerdict::Claimed; };
}

// ---- the file ----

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

struct Record {
  bool complete = false;
  std::int64_t texts = 0;
  std::int64_t checksum = 0;
};

// The index's record; an error when it cannot be read (a damaged file).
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

// Attaches and prepares the index file; one retry on a fresh file when the
// existing one is not a database or is damaged, or when `fresh` asks for
// one anyway.
sqlite::Result<Record> attach_and_prepare(sqlite::Connection& write, const std::filesystem::path& path, bool fresh) {
  sqlite::Error last;
  if (fresh) remove_files(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (auto made = perms::write_new(path, std::string_view(), perms::FILE_MODE); !made) {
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

// Replaces the index file by an empty one, on the write connection whose
// lock the caller holds: the triggers go first, so that no write meets a
// missing table, and come back with the new file.
sqlite::Result<void> replace_file(sqlite::Connection& write, const std::shared_ptr<State>& state) {
  state->live = false;
  state->trusted = false;
  {
    std::lock_guard lock(state->mutex);
    state->journaling = false;
  }
  if (auto r = write.execute_batch(kDropTriggers); !r) return r;
  if (!detach(write)) {
    // The file cannot be let go this run: it goes from the folder, so the
    // next start builds a new one, and this run scans.
    remove_files(index_path(state->dir));
    return std::unexpected(sqlite::Error{SQLITE_BUSY, SQLITE_BUSY, "the damaged index is still in use"});
  }
  write.set_fault_handler(index_file_handler());
  auto made = attach_and_prepare(write, index_path(state->dir), true);
  write.set_fault_handler(write_fault_handler(state));
  if (!made) return std::unexpected(made.error());
  ++state->generation;
  state->live = true;
  return {};
}

// ---- the passes ----

using Clock = std::chrono::steady_clock;

bool out_of_budget(Clock::time_point began, std::int64_t rows) {
  return rows >= REBUILD_BATCH ||
         std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count() >= PASS_BUDGET_US;
}

std::string_view text_of(sqlite3_stmt* stmt, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
  return {bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

sqlite::Result<std::int64_t> temp_value(sqlite::Connection& write, const char* sql) {
  return write.query_value<std::int64_t>(sql);
}

enum class Verdict { Pending, Agrees, Disagrees };

// One transaction of a check: adds the next rows after the check's `done`
// to its sum; at the end compares the sum with the index's record.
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

// Asked by SQLite every few thousand steps of a long read: non-zero ends it.
int stop_asked(void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; }

// The integrity of the index file, read on a connection of its own so that
// no lock of ours is held meanwhile. A stop interrupts the read; the answer
// is then nothing.
std::optional<std::string> file_integrity(const std::filesystem::path& path, const std::stop_token& stop) {
  auto conn = sqlite::Connection::open(path.string(), db::READ_FLAGS);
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

// Runs `work` on the write connection with its lock held; false when the
// connection is gone or a stop was asked (then `work` does not run).
using WithWrite = std::function<bool(const std::function<void(sqlite::Connection&)>&)>;

// ---- the build ----
//
// A build fills an empty index on a connection of its own (the builder), so
// that the index's flushes and merges, hundreds of milliseconds each in a
// large history, hold no lock of the program's. Meanwhile the write
// connection's triggers touch nothing of the index file: they keep a journal
// in its temporary schema of every change to a text row, with the text before
// and after, and the builder applies it. Each round:
//   1. under the write lock: the builder's snapshot of the items is taken and
//      the journal's last entry noted, so the two agree;
//   2. without it: the next rows after the last one built are read from that
//      snapshot and indexed;
//   3. under the write lock: the journal is taken over;
//   4. without it: the entries are applied in order: fully for rows built in
//      earlier rounds, for this round's rows only when newer than the
//      snapshot, and not at all for rows past it (a later round reads them).
// At the end the entries left are applied under the write lock, on the write
// connection, and its triggers go back to keeping the index. A delete of a
// few rows on a complete index (Journaled) journals the same way; the pass
// after it then has no rows to read and applies the journal alone.

// The journal's triggers; named like the index's own, so that dropping
// either set drops whichever is installed.
constexpr const char* kJournalTriggers =
    "CREATE TEMP TABLE IF NOT EXISTS item_search_journal (seq INTEGER PRIMARY KEY, row INTEGER NOT NULL, "
    "old_text, new_text);"
    "DELETE FROM temp.item_search_journal;"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_insert AFTER INSERT ON items "
    "WHEN new.text_content IS NOT NULL AND tervo_search_live() BEGIN "
    "INSERT INTO item_search_journal (row, old_text, new_text) VALUES (new.rowid, NULL, new.text_content); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_delete AFTER DELETE ON items "
    "WHEN old.text_content IS NOT NULL AND tervo_search_live() BEGIN "
    "INSERT INTO item_search_journal (row, old_text, new_text) VALUES (old.rowid, old.text_content, NULL); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS item_search_update AFTER UPDATE OF text_content ON items "
    "WHEN tervo_search_live() BEGIN "
    "INSERT INTO item_search_journal (row, old_text, new_text) SELECT old.rowid, old.text_content, NULL "
    "WHERE old.text_content IS NOT NULL; "
    "INSERT INTO item_search_journal (row, old_text, new_text) SELECT new.rowid, NULL, new.text_content "
    "WHERE new.text_content IS NOT NULL; END;";

// A round reads at most this many rows, or for this long: the journal
// gathers meanwhile.
constexpr std::int64_t kBuildRoundRows = 5000;
constexpr auto kBuildRoundTime = std::chrono::milliseconds(100);
constexpr std::size_t kBuildRoundBytes = std::size_t{16} << 20;
// Journal entries few enough to be applied under the write lock.
constexpr std::size_t kFewEntries = 16;

constexpr const char* kDeleteRowSql =
    "INSERT INTO search.item_search (item_search, rowid, body) VALUES ('delete', ?1, tervo_fold(?2))";

// A text as SQLite holds it: its bytes and whether they are a blob.
struct StoredText {
  std::string bytes;
  bool blob = false;
};

std::optional<StoredText> stored_text(sqlite3_stmt* stmt, int column) {
  const int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) return std::nullopt;
  return StoredText{std::string(text_of(stmt, column)), type == SQLITE_BLOB};
}

int bind_text(sqlite3_stmt* stmt, int index, const StoredText& text) {
  return text.blob ? sqlite3_bind_blob(stmt, index, text.bytes.data(), static_cast<int>(text.bytes.size()),
                                       SQLITE_TRANSIENT)
                   : sqlite3_bind_text(stmt, index, text.bytes.data(), static_cast<int>(text.bytes.size()),
                                       SQLITE_TRANSIENT);
}

struct JournalEntry {
  std::int64_t seq = 0;
  std::int64_t row = 0;
  std::optional<StoredText> old_text;
  std::optional<StoredText> new_text;
};

// Takes the journal over (read and emptied), on the write connection.
sqlite::Result<std::vector<JournalEntry>> take_journal(sqlite::Connection& write) {
  auto stmt = write.prepare_cached("SELECT seq, row, old_text, new_text FROM temp.item_search_journal ORDER BY seq");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<JournalEntry> entries;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    entries.push_back(JournalEntry{sqlite3_column_int64(stmt->handle(), 0), sqlite3_column_int64(stmt->handle(), 1),
                                   stored_text(stmt->handle(), 2), stored_text(stmt->handle(), 3)});
  }
  stmt->reset();
  if (auto r = write.execute_batch("DELETE FROM temp.item_search_journal"); !r) return std::unexpected(r.error());
  return entries;
}

// What the entries change in the index's record.
struct RecordChange {
  std::int64_t texts = 0;
  std::uint64_t sum = 0;
};

// Applies one entry to the index on `conn` (attached as `search`): the text
// before goes, the text after comes.
sqlite::Result<void> apply_entry(sqlite::Connection& conn, const JournalEntry& entry, RecordChange& change) {
  const auto run = [&](const char* sql, const StoredText& text) -> sqlite::Result<void> {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->reset();
    if (sqlite3_bind_int64(stmt->handle(), 1, entry.row) != SQLITE_OK ||
        bind_text(stmt->handle(), 2, text) != SQLITE_OK) {
      return std::unexpected(conn.last_error());
    }
    if (auto r = stmt->execute(); !r) return std::unexpected(r.error());
    return {};
  };
  if (entry.old_text) {
    if (auto r = run(kDeleteRowSql, *entry.old_text); !r) return r;
    --change.texts;
    change.sum -= text_term(entry.row, entry.old_text->bytes);
  }
  if (entry.new_text) {
    if (auto r = run(kIndexRow, *entry.new_text); !r) return r;
    ++change.texts;
    change.sum += text_term(entry.row, entry.new_text->bytes);
  }
  return {};
}

sqlite::Result<void> record_change(sqlite::Connection& conn, const RecordChange& change, bool complete) {
  auto record = read_record(conn);
  if (!record) return std::unexpected(record.error());
  const auto checksum = static_cast<std::int64_t>(static_cast<std::uint64_t>(record->checksum) + change.sum);
  if (auto r = conn.execute("UPDATE search.item_search_meta SET texts = texts + ?1, checksum = ?2, complete = ?3",
                            change.texts, checksum, std::int64_t{complete ? 1 : 0});
      !r) {
    return std::unexpected(r.error());
  }
  return {};
}

// The builder's connection: tervo.db, from which it only reads, with the
// index file attached as `search`, as on the write connection, so the same
// statements serve both.
sqlite::Result<sqlite::Connection> open_builder(const std::filesystem::path& index_file,
                                                const std::filesystem::path& database_file) {
  auto conn = sqlite::Connection::open(database_file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = search_fold::register_functions(*conn); !r) return std::unexpected(r.error());
  if (auto r = conn->execute_batch("PRAGMA busy_timeout = 5000;"); !r) return std::unexpected(r.error());
  if (auto r = attach(*conn, index_file); !r) return std::unexpected(r.error());
  if (auto r = conn->execute_batch(kIndexPragmas); !r) return std::unexpected(r.error());
  return conn;
}

// On the write connection, whose lock the caller holds: the journal's last
// entries applied to the index, marked complete, and the triggers back to
// keeping the index.
sqlite::Result<void> finish_journal(sqlite::Connection& write, const std::shared_ptr<State>& state) {
  if (!state->live.load()) return std::unexpected(sqlite::Error{SQLITE_ABORT, SQLITE_ABORT, "the index was dropped"});
  auto tx = sqlite::Transaction::begin(write, sqlite::Behavior::Immediate);
  if (!tx) return std::unexpected(tx.error());
  auto entries = take_journal(write);
  if (!entries) return std::unexpected(entries.error());
  RecordChange change;
  for (const JournalEntry& entry : *entries) {
    if (auto r = apply_entry(write, entry, change); !r) return r;
  }
  if (auto r = record_change(write, change, true); !r) return r;
  if (auto r = write.execute_batch(kDropTriggers); !r) return r;
  if (auto r = write.execute_batch(kTriggers); !r) return r;
  if (auto r = write.execute("UPDATE temp.item_search_progress SET done = ?", kAll); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return r;
  std::lock_guard lock(state->mutex);
  state->journaling = false;
  return {};
}

enum class BuildEnd { Done, HeldBack, Gone, Failed };

// The build of an index whose progress is not complete (see above). A stop
// interrupts the builder's statements: what is left is done at the next start.
BuildEnd build(const std::shared_ptr<State>& state, const WithWrite& with_write, const std::function<bool()>& held_now,
               const std::stop_token& stop, std::int64_t& rounds) {
  const auto fail = [&stop](const sqlite::Error& error) {
    if (stop.stop_requested()) return BuildEnd::Gone;
    LOG_WARN(kSearchIndexLog, "search-index.rebuild-failed err={}", log::quote_value(error.message));
    return BuildEnd::Failed;
  };
  // Under the write lock: whether a build is wanted, and the journal set up.
  std::optional<std::filesystem::path> database_file;
  sqlite::Result<bool> wanted = false;
  bool held = false;
  bool draining = false;
  if (!with_write([&](sqlite::Connection& write) {
        if ((held = held_now())) return;
        auto done = temp_value(write, "SELECT done FROM temp.item_search_progress");
        if (!done) {
          wanted = std::unexpected(done.error());
          return;
        }
        {
          std::lock_guard lock(state->mutex);
          // A complete index whose triggers journal: a delete's journal to apply.
          draining = *done == kAll && state->journaling;
          if (*done == kAll && !draining) return;
          state->journaling = true;
        }
        const char* file = sqlite3_db_filename(write.handle(), "main");
        if (file == nullptr || *file == '\0') {
          wanted = std::unexpected(sqlite::Error{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "the database has no file"});
          return;
        }
        database_file = file;
        wanted = true;
        if (draining) return;
        if (auto r = write.execute_batch(kDropTriggers); !r) {
          wanted = std::unexpected(r.error());
          return;
        }
        if (auto r = write.execute_batch(kJournalTriggers); !r) {
          wanted = std::unexpected(r.error());
          return;
        }
      }))
    return BuildEnd::Gone;
  if (held) return BuildEnd::HeldBack;
  if (!wanted) return fail(wanted.error());
  if (!*wanted) return BuildEnd::Done;

  auto builder = open_builder(index_path(state->dir), *database_file);
  if (!builder) return fail(builder.error());
  sqlite::Connection& b = *builder;
  std::stop_callback interrupt(stop, [handle = b.handle()] { sqlite3_interrupt(handle); });
  // The last row read into the index, while rows are still to read.
  std::int64_t built = -1;
  bool reading = !draining;
  for (;;) {
    // 1. The snapshot and the journal's position, together; once every row
    // is read, rounds only apply the journal, until it comes in small.
    const std::int64_t before = reading ? built : kAll;
    const bool read_this_round = reading;
    bool finished = !reading;
    std::int64_t snapshot_seq = 0;
    std::vector<std::pair<std::int64_t, StoredText>> texts;
    if (reading) {
      std::optional<sqlite::Transaction> snapshot;
      sqlite::Result<void> began;
      if (!with_write([&](sqlite::Connection& write) {
            if ((held = held_now()) || !state->live.load()) return;
            auto tx = sqlite::Transaction::begin(b);
            if (!tx) {
              began = std::unexpected(tx.error());
              return;
            }
            snapshot.emplace(std::move(*tx));
            // A read of the items starts the snapshot now, not at the first row.
            began = b.execute_batch("SELECT count(*) FROM (SELECT 1 FROM main.items LIMIT 1)");
            if (!began) return;
            auto seq = temp_value(write, "SELECT COALESCE(MAX(seq), 0) FROM temp.item_search_journal");
            if (!seq) {
              began = std::unexpected(seq.error());
              return;
            }
            snapshot_seq = *seq;
          })) {
        return BuildEnd::Gone;
      }
      if (held) return BuildEnd::HeldBack;
      if (!state->live.load()) return BuildEnd::Failed;  // dropped meanwhile: replaced by the next round
      if (!began) return fail(began.error());

      // 2. The next rows from the snapshot, into memory: the read ends before
      // anything waits (a checkpoint under the write lock waits for readers).
      const auto started = Clock::now();
      std::size_t bytes = 0;
      auto rows = b.prepare_cached(ROWS_FROM_SQL);
      if (!rows) return fail(rows.error());
      if (auto r = rows->bind(1, built); !r) return fail(r.error());
      for (std::int64_t read = 0;; ++read) {
        if (read >= kBuildRoundRows || bytes >= kBuildRoundBytes || Clock::now() - started >= kBuildRoundTime) break;
        auto row = rows->step();
        if (!row) return fail(row.error());
        if (!*row) {
          finished = true;
          break;
        }
        built = sqlite3_column_int64(rows->handle(), 0);
        if (auto text = stored_text(rows->handle(), 1)) {
          bytes += text->bytes.size();
          texts.emplace_back(built, std::move(*text));
        }
      }
      rows->reset();
      if (auto r = snapshot->commit(); !r) return fail(r.error());
    }

    // The index file's write lock, waited for without any lock of ours.
    auto open = sqlite::Transaction::begin(b);
    if (!open) return fail(open.error());
    if (auto r = b.execute_batch("UPDATE search.item_search_meta SET texts = texts WHERE id = 1"); !r)
      return fail(r.error());
    RecordChange change;
    for (const auto& [row, text] : texts) {
      if (auto r = apply_entry(b, JournalEntry{0, row, std::nullopt, text}, change); !r) return fail(r.error());
    }
    texts.clear();

    // 3. The journal, taken over.
    sqlite::Result<std::vector<JournalEntry>> entries;
    if (!with_write([&](sqlite::Connection& write) {
          if ((held = held_now())) return;
          entries = take_journal(write);
        })) {
      return BuildEnd::Gone;
    }
    if (held) return BuildEnd::HeldBack;
    if (!entries) return fail(entries.error());

    // 4. Applied as far as it concerns what is built.
    for (const JournalEntry& entry : *entries) {
      const bool earlier = entry.row <= before;
      const bool this_round = !earlier && (finished || entry.row <= built);
      if (!earlier && !(this_round && entry.seq > snapshot_seq)) continue;
      if (auto r = apply_entry(b, entry, change); !r) return fail(r.error());
    }
    if (auto r = record_change(b, change, false); !r) return fail(r.error());
    if (auto r = open->commit(); !r) return fail(r.error());
    if (read_this_round) ++rounds;
    if (finished) {
      reading = false;
      // What comes during a round is applied under the write lock at the end.
      if (entries->size() < kFewEntries) break;
    }
  }

  // The pages that held deleted texts' trigrams are overwritten in the file
  // and the log emptied, best effort, while no copy needs the index file.
  sqlite3_busy_timeout(b.handle(), 200);
  (void)b.execute_batch("PRAGMA search.wal_checkpoint(TRUNCATE)");

  // The last entries, under the write lock, and the index's own triggers back.
  sqlite::Result<void> ended;
  if (!with_write([&](sqlite::Connection& write) {
        if ((held = held_now())) return;
        ended = finish_journal(write, state);
      })) {
    return BuildEnd::Gone;
  }
  if (held) return BuildEnd::HeldBack;
  if (!ended) return fail(ended.error());
  return BuildEnd::Done;
}

// The pass: a replacement when one is wanted, else the file's integrity and
// the checksum when a check is wanted, then the rebuild of an index that is
// not complete; then searches use the index. False when the connection went
// away or the index had to be turned off.
// While a bulk delete holds the index back, a pass that is already running
// stops before its next round (`held_back` says so) and leaves what it wanted
// for the pass that the hold's end starts.
bool run_pass(const std::shared_ptr<State>& state, const WithWrite& with_write, const std::stop_token& stop = {},
              bool* held_back = nullptr) {
  for (int round = 0; round < 4; ++round) {
    bool replace = false;
    bool check = false;
    {
      std::lock_guard lock(state->mutex);
      if (state->held > 0) {
        if (held_back) *held_back = true;
        return false;
      }
      replace = std::exchange(state->replace_wanted, false);
      check = std::exchange(state->check_wanted, false) && !replace;
    }
    if (check) {
      const auto integrity = file_integrity(index_path(state->dir), stop);
      if (!integrity) {
        // Stopped: the next start checks again.
        std::lock_guard lock(state->mutex);
        state->check_wanted = true;
        return false;
      }
      if (*integrity != "ok") {
        LOG_WARN(kSearchIndexLog, "search-index.damaged err={}", log::quote_value(*integrity));
        replace = true;
      }
    }
    // A hold can begin between rounds; it is taken with the write connection
    // locked, so each step that changes the index looks again under it.
    bool held = false;
    const auto held_now = [&] {
      std::lock_guard lock(state->mutex);
      return held = state->held > 0;
    };
    const auto hold_back = [&] {
      std::lock_guard lock(state->mutex);
      state->replace_wanted = state->replace_wanted || replace;
      if (held_back) *held_back = true;
      return false;
    };
    bool failed = false;
    if (replace) {
      sqlite::Result<void> replaced;
      if (!with_write([&](sqlite::Connection& write) {
            if (!held_now()) replaced = replace_file(write, state);
          }))
        return false;
      if (held) return hold_back();
      if (!replaced) {
        LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(replaced.error().message));
        (void)with_write([&](sqlite::Connection& write) {
          state->live = false;
          (void)write.execute_batch(kDropTriggers);
          detach(write);
        });
        return false;
      }
    } else if (check) {
      Verdict verdict = Verdict::Pending;
      while (verdict == Verdict::Pending && !failed) {
        sqlite::Result<Verdict> step = Verdict::Pending;
        if (!with_write([&](sqlite::Connection& write) { step = check_step(write); })) return false;
        if (!step) {
          LOG_WARN(kSearchIndexLog, "search-index.check-failed err={}", log::quote_value(step.error().message));
          failed = true;
        } else {
          verdict = *step;
        }
      }
      if (verdict == Verdict::Disagrees) {
        LOG_INFO(kSearchIndexLog, "search-index.rebuild-needed");
        std::lock_guard lock(state->mutex);
        state->replace_wanted = true;
        continue;
      }
    }
    std::int64_t rounds = 0;
    if (!failed) {
      switch (build(state, with_write, held_now, stop, rounds)) {
        case BuildEnd::Done:
          break;
        case BuildEnd::HeldBack:
          return hold_back();
        case BuildEnd::Gone:
          return false;
        case BuildEnd::Failed:
          failed = true;
          break;
      }
    }
    std::lock_guard lock(state->mutex);
    if (failed || state->replace_wanted) {
      state->replace_wanted = true;
      continue;
    }
    if (rounds > 0 || replace)
      LOG_INFO(kSearchIndexLog, "search-index.rebuilt rounds={}", rounds);
    else
      LOG_INFO(kSearchIndexLog, "search-index.in-step");
    state->trusted = state->live.load();
    return state->trusted;
  }
  LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value("the index kept failing"));
  (void)with_write([&](sqlite::Connection& write) {
    state->live = false;
    (void)write.execute_batch(kDropTriggers);
    detach(write);
  });
  return false;
}

WithWrite locking(std::weak_ptr<db::SharedConnection> weak, std::stop_token stop = {}) {
  return [weak = std::move(weak), stop = std::move(stop)](const std::function<void(sqlite::Connection&)>& work) {
    if (stop.stop_requested()) return false;
    const auto shared = weak.lock();
    if (!shared) return false;
    {
      auto conn = shared->lock();
      work(*conn);
    }
    background::breathe();
    return true;
  };
}

// The pass of a run, until the index is ready, turned off, or a stop is
// asked: each step holds the write connection briefly, and a stop ends the
// pass between steps. What a stopped rebuild or check has not done is done
// again at the next start.
void background_pass(std::shared_ptr<State> state, std::stop_token stop) {
  std::weak_ptr<db::SharedConnection> write;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      write = state->write;
    }
    bool held_back = false;
    const bool ready = run_pass(state, locking(write, stop), stop, &held_back);
    std::lock_guard lock(state->mutex);
    if (held_back && !stop.stop_requested()) {
      // The hold's end starts the pass again; if it ended already, its
      // start found this pass running: go on here.
      if (state->held > 0) {
        state->pass_running = false;
        return;
      }
      continue;
    }
    // Turned off for the run, stopped, or done unless an error came
    // meanwhile.
    if (stop.stop_requested() || !state->replace_wanted || write.expired() || (!ready && !state->live.load())) {
      if (!stop.stop_requested()) state->replace_wanted = false;
      state->pass_running = false;
      return;
    }
  }
}

void spawn_pass(const std::shared_ptr<State>& state) {
  std::shared_ptr<background::Passes> passes;
  {
    std::lock_guard lock(state->mutex);
    if (state->pass_running || state->deferred || state->held > 0 || state->journaled > 0 || state->write.expired())
      return;
    passes = state->passes.lock();
    state->pass_running = true;
  }
  if (passes) {
    if (!passes->start([state](std::stop_token stop) { background_pass(state, std::move(stop)); })) {
      // The program is ending: no pass any more this run.
      std::lock_guard lock(state->mutex);
      state->pass_running = false;
    }
    return;
  }
  std::thread([state] { background_pass(state, {}); }).detach();
}

// Attaches the index to the write connection and reads its record; the
// state it registers, or nothing (logged) when there is no index this run.
std::shared_ptr<State> open_state(sqlite::Connection& write, const std::filesystem::path& data_dir, Status& status) {
  status = Status::Off;
  auto state = std::make_shared<State>();
  state->dir = data_dir;
  if (auto installed = install_functions(write, state); !installed) {
    LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(installed.error().message));
    return nullptr;
  }
  (void)write.execute_batch(kDropTriggers);
  detach(write);
  write.set_fault_handler(index_file_handler());
  auto record = attach_and_prepare(write, index_path(data_dir), false);
  if (record && !record->complete) {
    // Unfinished or of another format: an empty file is cheaper to fill
    // than this one to clear.
    (void)write.execute_batch(kDropTriggers);
    detach(write);
    record = attach_and_prepare(write, index_path(data_dir), true);
  }
  write.set_fault_handler({});
  if (!record) {
    LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(record.error().message));
    return nullptr;
  }
  state->key = attached_name(write);
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.states[state->key] = state;
  }
  write.set_fault_handler(write_fault_handler(state));
  if (record->complete) {
    if (auto r = write.execute("UPDATE temp.item_search_progress SET done = ?", kAll); !r) {
      LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(r.error().message));
      return nullptr;
    }
    state->check_wanted = true;
    status = Status::NeedsCheck;
  } else {
    status = Status::NeedsBuild;
  }
  state->live = true;
  return state;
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
  Status status = Status::Off;
  (void)open_state(write, data_dir, status);
  return status;
}

bool attach_reader(sqlite::Connection& reader, const std::filesystem::path& data_dir) {
  if (auto r = attach(reader, index_path(data_dir)); !r) {
    LOG_WARN(kSearchIndexLog, "search-index.reader-unattached err={}", log::quote_value(r.error().message));
    return false;
  }
  if (auto state = state_of(reader)) {
    std::lock_guard lock(state->mutex);
    state->readers[reader.handle()] = state->generation.load();
    reader.set_fault_handler(read_fault_handler(state));
  }
  return true;
}

void rebuild(const std::weak_ptr<db::SharedConnection>& write) {
  std::shared_ptr<State> state;
  if (auto shared = write.lock()) state = state_of(*shared->lock());
  if (state) (void)run_pass(state, locking(write));
}

Status start(const db::Db& db, const std::filesystem::path& data_dir) { return start_deferred(db, data_dir, false); }

void launch(const db::Db& db, const std::shared_ptr<background::Passes>& passes) {
  std::shared_ptr<State> state;
  if (db.write) state = state_of(*db.write->lock());
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    state->passes = passes;
    state->deferred = false;
  }
  spawn_pass(state);
}

Status start_deferred(const db::Db& db, const std::filesystem::path& data_dir, bool defer) {
  Status status = Status::Off;
  std::shared_ptr<State> state;
  {
    auto write = db.write->lock();
    if (auto cleaned = clean_main(*write); !cleaned) {
      // Its triggers would meet the old table: no index this run.
      LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(cleaned.error().message()));
      return Status::Off;
    }
    state = open_state(*write, data_dir, status);
  }
  if (!state) return Status::Off;
  for (const auto& reader : {db.reader1, db.reader2}) {
    if (reader != db.write) attach_reader(*reader->lock(), data_dir);
  }
  {
    std::lock_guard lock(state->mutex);
    state->write = db.write;
    state->deferred = defer;
  }
  spawn_pass(state);
  return status;
}

std::expected<void, HostError> ensure(sqlite::Connection& write) {
  if (auto cleaned = clean_main(write); !cleaned) return cleaned;
  const char* file = sqlite3_db_filename(write.handle(), "main");
  if (file == nullptr || *file == '\0') return std::unexpected(HostError::internal("the database has no file"));
  Status status = Status::Off;
  auto state = open_state(write, std::filesystem::path(file).parent_path(), status);
  if (!state) return std::unexpected(HostError::internal("the search index could not be opened"));
  {
    std::lock_guard lock(state->mutex);
    state->pass_running = true;
  }
  const bool ready = run_pass(state, [&write](const std::function<void(sqlite::Connection&)>& work) {
    work(write);
    return true;
  });
  {
    std::lock_guard lock(state->mutex);
    state->pass_running = false;
  }
  if (!ready) return std::unexpected(HostError::internal("the search index could not be made"));
  return {};
}

void set_aside(sqlite::Connection& write) {
  auto state = state_of(write);
  if (!state) return;
  turn_off_and_replace(state, [] { LOG_INFO(kSearchIndexLog, "search-index.set-aside reason=bulk-delete"); });
}

SetAside::SetAside(sqlite::Connection& write) {
  auto state = state_of(write);
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    ++state->held;
  }
  state_ = state;
  turn_off_and_replace(state, [] { LOG_INFO(kSearchIndexLog, "search-index.set-aside reason=bulk-delete"); });
}

namespace {

// The end of a delete that held the index's passes back (its count of such
// deletes in `count`): the pass they waited for starts when it was the last.
void end_hold(const std::shared_ptr<void>& held, int State::*count) {
  auto state = std::static_pointer_cast<State>(held);
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    --(state.get()->*count);
  }
  spawn_pass(state);
}

}  // namespace

SetAside::~SetAside() { end_hold(state_, &State::held); }

Journaled::Journaled(sqlite::Connection& write) {
  auto state = state_of(write);
  if (!state || !state->live.load() || !state->trusted.load()) return;
  {
    std::lock_guard lock(state->mutex);
    // Without the program's passes (tools, tests) or with one running, the
    // index is written as usual. (A trusted index is not journaling.)
    if (state->write.expired() || state->pass_running || state->held > 0 || state->journaling) return;
    state->journaling = true;
    ++state->journaled;
  }
  auto switched = write.execute_batch(kDropTriggers);
  if (switched) switched = write.execute_batch(kJournalTriggers);
  if (!switched) {
    {
      std::lock_guard lock(state->mutex);
      state->journaling = false;
      --state->journaled;
    }
    // The triggers are gone or half made: the index is replaced.
    (void)write.execute_batch(kDropTriggers);
    drop(state, switched.error());
    return;
  }
  state->trusted = false;
  state_ = state;
}

Journaled::~Journaled() { end_hold(state_, &State::journaled); }

bool Journaled::active() const { return state_ != nullptr; }

void settle(sqlite::Connection& write) {
  auto state = state_of(write);
  if (!state) return;
  bool journaling = false;
  {
    std::lock_guard lock(state->mutex);
    journaling = state->journaling;
    if (!journaling && !state->replace_wanted) return;
  }
  state->trusted = false;
  if (journaling) {
    auto done = temp_value(write, "SELECT done FROM temp.item_search_progress");
    if (done && *done == kAll && finish_journal(write, state)) return;
  }
  // A build under way, or an index set aside or dropped that no pass will
  // replace now: its file goes, with what it holds of texts deleted
  // meanwhile; the next start builds a new one.
  state->live = false;
  (void)write.execute_batch(kDropTriggers);
  remove_files(index_path(state->dir));
  std::lock_guard lock(state->mutex);
  state->journaling = false;
}

bool keeps(sqlite::Connection& write) {
  auto state = state_of(write);
  return state && state->live.load();
}

bool usable(sqlite::Connection& conn) {
  auto state = state_of(conn);
  if (!state || !state->trusted.load()) return false;
  const std::uint64_t generation = state->generation.load();
  std::lock_guard lock(state->mutex);
  auto it = state->readers.find(conn.handle());
  if (it == state->readers.end() || it->second == generation) return true;  // the write connection, or current
  // A reader of a replaced file: it attaches the new one. One that cannot
  // stays known as a reader of the old generation: it scans, and tries again
  // at its next search.
  detach(conn);
  if (auto r = attach(conn, index_path(state->dir)); !r) return false;
  it->second = generation;
  return true;
}

std::uint64_t text_term(std::int64_t rowid, std::string_view text) {
  SipHasher13 hasher;
  hasher.write_i64_le(rowid);
  hasher.write(text);
  return hasher.finish();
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
