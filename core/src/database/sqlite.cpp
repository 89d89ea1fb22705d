/*
 * Wraps a SQLite handle, its idle prepared statements and its transactions in owning objects, and
 * returns failures as values. A statement borrowed from the cache leaves it while in use and comes
 * back reset when released. A failed step goes to the connection's fault handler, whose verdict
 * decides between passing the error on, keeping it quiet, running the statement again, or parking
 * the failure until the whole write is repeated. Parked failures and requested trials live in
 * thread-local slots, so a write and its second run must stay on one thread. Errors that mean a
 * damaged file also reach one process-wide listener.
 */
#include "core/src/database/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/src/database/damage.h"
#include "core/src/database/fault_trial.h"

namespace tervo::sqlite {

namespace {

// Shared by the connections of the whole process, on whatever thread they run; the mutex guards
// both the listener and the flag.
struct DamageWatch {
  std::mutex mutex;
  std::function<void(const Error&)> listener;
  bool told = false;
};

DamageWatch& damage_watch() {
  static DamageWatch watch;
  return watch;
}

}  // namespace

namespace {
// Filled by ask_trial while a fault handler runs. Statement::step empties it right after the
// handler returns, before it looks at the verdict, so a trial asked for along with NotMine cannot
// attach itself to a later failure.
thread_local Trial asked_trial;

// The write a WholeWrite runs on this thread, and what waits for it to run
// again: a trial, or none when the handler mended its part already.
struct Waiting {
  Trial trial;
  Error first;
  // Handed to before_again, so the connection must still be open when the write is about to run
  // again.
  sqlite3* db = nullptr;
};
// True while an outermost WholeWrite lives on this thread; one created inside it finds the flag
// set and stays passive.
thread_local bool whole_write = false;
// Holds the first parked failure and stays filled during the second run, which is what keeps that
// run from parking a failure of its own.
thread_local std::optional<Waiting> waiting;
}  // namespace

void ask_trial(Trial trial) { asked_trial = std::move(trial); }

Trial take_trial() { return std::exchange(asked_trial, {}); }

// A retry that a fault handler made a trial (see fault_trial.h): how it
// went; the step's answer.
static Result<bool> end_trial(sqlite3_stmt* stmt, sqlite3* db, const TrialEnd& end, Error first, bool rolled_back,
                              bool& mid_run);

// The one COMMIT of the program: Transaction::commit's.
constexpr std::string_view kCommit = "COMMIT";

// An exact match of the text: "commit" or "COMMIT;" would not count, so the transaction code has
// to run kCommit itself.
static bool is_commit(const char* sql) { return sql != nullptr && std::string_view(sql) == kCommit; }

// Tells the damage listener of an error that says a file is damaged, the
// first time only; gives the error back.
static Error noticed(Error error) {
  // Compares primary codes, so extended forms match too: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xff is 11, SQLITE_CORRUPT.
  if (error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB) {
    std::function<void(const Error&)> listener;
    {
      auto& watch = damage_watch();
      std::lock_guard lock(watch.mutex);
      // With no listener set, told stays false, so a listener installed later still hears of the
      // next such error.
      if (!watch.told && watch.listener) {
        watch.told = true;
        // Copied under the lock and called after it is released: the mutex is not recursive, and a
        // listener that set a new listener or met damage itself would otherwise deadlock.
        listener = watch.listener;
      }
    }
    if (listener) listener(error);
  }
  return error;
}

void set_damage_listener(std::function<void(const Error&)> listener) {
  auto& watch = damage_watch();
  std::lock_guard lock(watch.mutex);
  watch.listener = std::move(listener);
  // A new listener starts afresh and is told even if the previous one already was.
  watch.told = false;
}

// The database handle and its statement cache. Heap-allocated so that
// statements can point at it while the Connection value moves.
struct Statement::Owner {
  sqlite3* db = nullptr;
  std::size_t capacity = 16;
  // Most recently returned first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache;
  FaultHandler fault;

  ~Owner() {
    // Cached statements go first; otherwise sqlite3_close_v2 would leave the handle waiting for
    // statements nobody can finalize any more.
    for (auto& entry : cache) sqlite3_finalize(entry.second);
    cache.clear();
    // close_v2 defers the close when a statement is still alive.
    sqlite3_close_v2(db);
  }

  // Reads the handle's most recent error, so it must run before another SQLite call on the same
  // handle replaces it. Unlike error(), it leaves the damage listener out, for callers that must
  // ask the fault handler first.
  Error raw_error() const {
    return Error{sqlite3_errcode(db) & 0xff, sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  }
  Error error() const { return noticed(raw_error()); }

  void trim() {
    while (cache.size() > capacity) {
      sqlite3_finalize(cache.back().second);
      cache.pop_back();
    }
  }

  // Takes over the statement. The reset ends an unfinished run, which could otherwise keep a read
  // transaction open, and clearing the bindings keeps old values from leaking into the next use.
  void give_back(std::string key, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // Two statements with the same SQL can be alive at once, because prepare_cached compiles
    // another while the first is out. The first to return is kept and the second finalized, so
    // keys stay unique.
    const bool held = std::any_of(cache.begin(), cache.end(), [&](const auto& e) { return e.first == key; });
    if (capacity == 0 || held) {
      sqlite3_finalize(stmt);
      return;
    }
    cache.emplace_front(std::move(key), stmt);
    trim();
  }
};

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Integer:
      return "Integer";
    case Type::Float:
      return "Real";
    case Type::Text:
      return "Text";
    case Type::Blob:
      return "Blob";
    case Type::Null:
      return "Null";
  }
  return "Null";
}

// Code 0 tells this apart from a failure reported by SQLite.
Error no_rows_error() { return Error{0, 0, "Query returned no rows"}; }

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, Owner* owner, std::string cache_key)
    : stmt_(stmt), owner_(owner), cache_key_(std::move(cache_key)) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      owner_(std::exchange(other.owner_, nullptr)),
      cache_key_(std::move(other.cache_key_)),
      mid_run_(std::exchange(other.mid_run_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement must be returned or finalized before its pointer is overwritten; the
    // self-assignment check keeps this from releasing the very statement being assigned.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    owner_ = std::exchange(other.owner_, nullptr);
    cache_key_ = std::move(other.cache_key_);
    mid_run_ = std::exchange(other.mid_run_, false);
  }
  return *this;
}

Statement::~Statement() { release(); }

// A non-empty key sends the statement back to the cache, an empty one finalizes it. The fields are
// cleared afterwards, so a second call does nothing. Returning it touches the owner, which is why
// the connection must still exist.
void Statement::release() {
  if (!stmt_) return;
  if (!cache_key_.empty() && owner_) {
    owner_->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  owner_ = nullptr;
  cache_key_.clear();
  mid_run_ = false;
}

Error Statement::last_error() const { return owner_->error(); }

namespace {
// Turns a bind's result code into a Result. Bind failures do not pass through the fault handler.
// Without a handle to ask, the message is SQLite's general text for the code.
Result<void> check_bind(int rc, const Statement& s) {
  if (rc == SQLITE_OK) return {};
  sqlite3* db = sqlite3_db_handle(s.handle());
  return std::unexpected(noticed(Error{rc & 0xff, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)}));
}
}  // namespace

Result<void> Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index), *this); }

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value), *this);
}

Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value), *this);
}

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement runs.
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), *this);
}

Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  return check_bind(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT), *this);
}

Result<void> Statement::bind(int index, const Value& value) {
  return std::visit([&](const auto& v) -> Result<void> { return bind(index, v); }, value);
}

Result<void> Statement::bind_all(std::span<const Value> values) {
  int index = 0;
  for (const auto& v : values) {
    // The index is raised before use because parameters start at 1. The first failure stops the
    // loop, and values bound before it stay bound.
    if (auto r = bind(++index, v); !r) return r;
  }
  return {};
}

// Rows and completion return at once. A failure before the first row is shown to the fault
// handler, and a Retry verdict then leads to one of three paths: parked for the whole write, run
// as a trial by end_trial, or simply stepped once more.
Result<bool> Statement::step() {
  sqlite3* db = owner_->db;
  // Taken before the step, because a failure may roll the transaction back; comparing with the
  // state afterwards reveals that.
  const bool in_transaction = sqlite3_get_autocommit(db) == 0;
  int rc = sqlite3_step(stmt_);
  bool retried = false;
  for (;;) {
    if (rc == SQLITE_ROW) {
      // Once a row is out, a retry would start again from the first row and hand the caller rows
      // twice, so later failures in this run are final.
      mid_run_ = true;
      return true;
    }
    if (rc == SQLITE_DONE) {
      mid_run_ = false;
      return false;
    }
    // Copied before the handler runs, since its own SQL on this handle would replace the error.
    // The damage listener is not told yet, because the handler may claim the failure.
    Error error = owner_->raw_error();
    const bool first = !std::exchange(mid_run_, false);
    if (retried || !first || !owner_->fault) return std::unexpected(noticed(std::move(error)));
    const char* sql = sqlite3_sql(stmt_);
    const FaultVerdict verdict = owner_->fault(error, sql ? sql : "", db, false);
    Trial trial = take_trial();
    if (verdict == FaultVerdict::NotMine) return std::unexpected(noticed(std::move(error)));
    // A transaction the failure rolled back cannot be finished by a retry,
    // and a COMMIT made again makes the same changes again.
    const bool rolled_back = in_transaction && sqlite3_get_autocommit(db) != 0;
    // Parks the failure where repeating one statement cannot help. If an INSERT between BEGIN and
    // COMMIT fails and SQLite rolls back, autocommit goes from 0 to 1 and rolled_back is true. A
    // COMMIT that fails as busy leaves the transaction open, so is_commit has to catch it.
    if (verdict == FaultVerdict::Retry && whole_write && !waiting &&
        (rolled_back || is_commit(sql) || trial.before_again)) {
      waiting = Waiting{std::move(trial), error, db};
      return std::unexpected(std::move(error));
    }
    if (verdict == FaultVerdict::Retry && trial.end)
      return end_trial(stmt_, db, trial.end, std::move(error), rolled_back, mid_run_);
    // After a rollback, another step would run the statement on its own outside any transaction,
    // so the error is returned even though the handler asked for a retry.
    if (verdict == FaultVerdict::Claimed || rolled_back) return std::unexpected(std::move(error));
    sqlite3_reset(stmt_);
    // A second failure leaves at the check above and goes to the damage listener without asking
    // the handler again.
    retried = true;
    rc = sqlite3_step(stmt_);
  }
}

static Result<bool> end_trial(sqlite3_stmt* stmt, sqlite3* db, const TrialEnd& end, Error first, bool rolled_back,
                              bool& mid_run) {
  // Nothing is run again here; the trial only learns that it was not made, and its answer decides
  // whether the damage listener hears of the first error.
  if (rolled_back) {
    if (end(first, TrialOutcome::NotMade) == FaultVerdict::NotMine) return std::unexpected(noticed(std::move(first)));
    return std::unexpected(std::move(first));
  }
  sqlite3_reset(stmt);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
    (void)end(first, TrialOutcome::WentThrough);
    mid_run = rc == SQLITE_ROW;
    return rc == SQLITE_ROW;
  }
  // Read before end is called, which may use the handle. The caller gets this newer error, while
  // the trial is still given the first one.
  Error again{sqlite3_errcode(db) & 0xff, sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  if (end(first, TrialOutcome::FailedAgain) == FaultVerdict::NotMine) return std::unexpected(noticed(std::move(again)));
  return std::unexpected(std::move(again));
}

Result<std::int64_t> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  // SQLite keeps this count from the last INSERT, UPDATE or DELETE on the connection. Running a
  // SELECT after an UPDATE of 3 rows therefore still gives 3.
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Lets a failure of the next run count as a first one again, so the fault handler is asked.
  mid_run_ = false;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

Type Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return Type::Integer;
    case SQLITE_FLOAT:
      return Type::Float;
    case SQLITE_TEXT:
      return Type::Text;
    case SQLITE_BLOB:
      return Type::Blob;
    default:
      return Type::Null;
  }
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

// Checks the range first, because the type and name of a column that does not exist cannot be
// read. Column 3 of a two-column row gives "Invalid column index: 3".
Error Statement::type_error(int column, Type) const {
  if (column < 0 || column >= column_count()) {
    return Error{SQLITE_RANGE, SQLITE_RANGE, fmt::format("Invalid column index: {}", column)};
  }
  return Error{SQLITE_MISMATCH, SQLITE_MISMATCH,
               fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column_type(column)), column,
                           column_name(column))};
}

Result<std::int64_t> Statement::get_int(int column) const {
  // The type is checked because SQLite would otherwise convert silently: the text "abc" would read
  // as 0.
  if (column < 0 || column >= column_count() || column_type(column) != Type::Integer) {
    return std::unexpected(type_error(column, Type::Integer));
  }
  return sqlite3_column_int64(stmt_, column);
}

Result<double> Statement::get_double(int column) const {
  if (column < 0 || column >= column_count()) return std::unexpected(type_error(column, Type::Float));
  const Type t = column_type(column);
  if (t != Type::Float && t != Type::Integer) return std::unexpected(type_error(column, Type::Float));
  return sqlite3_column_double(stmt_, column);
}

Result<std::string> Statement::get_text(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != Type::Text) {
    return std::unexpected(type_error(column, Type::Text));
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked after sqlite3_column_text, so the length is that of the UTF-8 form. Using it instead of
  // a terminator keeps embedded zero bytes.
  const int n = sqlite3_column_bytes(stmt_, column);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

Result<Blob> Statement::get_blob(int column) const {
  if (column < 0 || column >= column_count() || column_type(column) != Type::Blob) {
    return std::unexpected(type_error(column, Type::Blob));
  }
  // SQLite gives a null pointer for a zero-length blob; with n at 0 the result is an empty Blob.
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return Blob(p, p + n);
}

Result<std::optional<std::int64_t>> Statement::get_optional_int(int column) const {
  // An index out of range skips this test and gets its error from get_int.
  if (column >= 0 && column < column_count() && column_type(column) == Type::Null) return std::nullopt;
  auto v = get_int(column);
  if (!v) return std::unexpected(v.error());
  return *v;
}

Result<std::optional<std::string>> Statement::get_optional_text(int column) const {
  if (column >= 0 && column < column_count() && column_type(column) == Type::Null) return std::nullopt;
  auto v = get_text(column);
  if (!v) return std::unexpected(v.error());
  return std::move(*v);
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // error is built first because closing destroys that text.
    Error err{rc & 0xff, db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  // From here on SQLite returns extended codes, hence the & 0xff wherever a primary code is
  // wanted: SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY.
  sqlite3_extended_result_codes(db, 1);
  auto* owner = new Statement::Owner;
  owner->db = db;
  return Connection(owner);
}

Connection::Connection(Connection&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    delete owner_;
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

Connection::~Connection() { delete owner_; }

// Null for a default-constructed or moved-from connection. The other methods here use the owner
// unchecked and need an open one.
sqlite3* Connection::handle() const { return owner_ ? owner_->db : nullptr; }

Error Connection::last_error() const { return owner_->error(); }

// Compiles the first statement in the text and ignores what follows it. A Retry verdict gets one
// more compile; if that fails too, the error goes to the damage listener without a second question
// to the handler.
Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(owner_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK && owner_->fault) {
    Error error = owner_->raw_error();
    switch (owner_->fault(error, sql, owner_->db, true)) {
      case FaultVerdict::NotMine:
        return std::unexpected(noticed(std::move(error)));
      case FaultVerdict::Claimed:
        return std::unexpected(std::move(error));
      case FaultVerdict::Retry:
        rc = sqlite3_prepare_v2(owner_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        break;
    }
  }
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  // SQLite reports success with no statement for text that is empty or only comments.
  if (!stmt) return std::unexpected(Error{SQLITE_MISUSE, SQLITE_MISUSE, "no statement in the SQL text"});
  return Statement(stmt, owner_, {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  auto& cache = owner_->cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == sql) {
      // The entry leaves the list while in use, so nobody else can be given the same statement.
      // The key moves along with it and brings it back to the front on release. It must be built
      // before the erase, which destroys the entry.
      Statement s(it->second, owner_, std::move(it->first));
      cache.erase(it);
      return s;
    }
  }
  auto s = prepare(sql);
  if (!s) return s;
  // Setting the key is what makes release() put this freshly compiled statement into the cache.
  s->cache_key_ = std::string(sql);
  return s;
}

void Connection::set_cache_capacity(std::size_t capacity) {
  owner_->capacity = capacity;
  owner_->trim();
}

void Connection::set_fault_handler(FaultHandler handler) { owner_->fault = std::move(handler); }

std::size_t Connection::cache_capacity() const { return owner_->capacity; }

std::size_t Connection::cached_statements() const { return owner_->cache.size(); }

// Each round compiles one statement, runs it and continues where SQLite stopped reading. A failure
// ends the batch, but statements already run keep their effect unless the text or the caller wraps
// them in a transaction.
Result<void> Connection::execute_batch(std::string_view sql) {
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    const int rc = sqlite3_prepare_v2(owner_->db, tail, static_cast<int>(end - tail), &raw, &next);
    if (rc != SQLITE_OK) return std::unexpected(last_error());
    if (!raw) break;  // only white space or comments were left
    Statement stmt(raw, owner_, {});
    if (auto r = stmt.execute(); !r) return std::unexpected(r.error());
    tail = next;
  }
  return {};
}

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(owner_->db) != 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(owner_->db); }

// ---- Transaction ----

WholeWrite::WholeWrite() : outer_(!std::exchange(whole_write, true)) {}

WholeWrite::~WholeWrite() {
  if (!outer_) return;
  whole_write = false;
  // Something is still parked when the attempt succeeded in spite of it or left by an exception;
  // settle has already emptied the slot otherwise. Emptying it here keeps it from reaching the
  // thread's next write.
  if (auto left = std::exchange(waiting, std::nullopt); left && left->trial.end) {
    if (left->trial.end(left->first, TrialOutcome::NotMade) == FaultVerdict::NotMine) (void)noticed(left->first);
  }
}

bool WholeWrite::waits() const { return outer_ && waiting.has_value(); }

void WholeWrite::ready_again() {
  // Called between the two attempts, when the failed transaction is over. The failure stays parked
  // until settle.
  if (outer_ && waiting && waiting->trial.before_again) waiting->trial.before_again(waiting->db);
}

void WholeWrite::settle(bool went_through) {
  auto left = std::exchange(waiting, std::nullopt);
  if (!outer_ || !left || !left->trial.end) return;
  // A second failure was the history's own, and told as such when it came.
  (void)left->trial.end(left->first, went_through ? TrialOutcome::WentThrough : TrialOutcome::FailedAgain);
}

Result<Transaction> Transaction::begin(Connection& conn, Behavior behavior) {
  const char* sql = behavior == Behavior::Immediate   ? "BEGIN IMMEDIATE"
                    : behavior == Behavior::Exclusive ? "BEGIN EXCLUSIVE"
                                                      : "BEGIN DEFERRED";
  if (auto r = conn.execute_batch(sql); !r) return std::unexpected(r.error());
  // Keeps the connection's address, so the Connection must neither move nor be destroyed while the
  // transaction is open.
  return Transaction(&conn);
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (!conn_) return {};
  // Cleared before the COMMIT, so the destructor does nothing afterwards whatever the outcome; a
  // repeated commit returns success without running anything.
  Connection* conn = std::exchange(conn_, nullptr);
  auto r = conn->execute_batch(kCommit);
  // A busy COMMIT, for one, leaves the transaction open, and the BEGIN of a second attempt would
  // then be refused. The result still carries the COMMIT's own error.
  if (!conn->is_autocommit()) (void)conn->execute_batch("ROLLBACK");
  return r;
}

void Transaction::rollback() {
  if (!conn_) return;
  Connection* conn = std::exchange(conn_, nullptr);
  // SQLite may already have rolled back after a serious error, and a ROLLBACK outside a
  // transaction would itself fail.
  if (!conn->is_autocommit()) (void)conn->execute_batch("ROLLBACK");
}

}  // namespace tervo::sqlite
