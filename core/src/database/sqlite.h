// A thin RAII layer over the SQLite C API.
//
// - `Connection` owns one database handle and a small cache of prepared
//   statements keyed by their SQL text (least recently used goes first).
// - `Statement` binds parameters (1-based), steps and reads columns of the
//   current row; a statement taken from the cache goes back to it, reset and
//   with its bindings cleared, when it is destroyed.
// - `Transaction` is "BEGIN ...", "COMMIT", and "ROLLBACK" when it is left
//   open.
// Every failure is an `Error` value carrying SQLite's own message. Nothing
// here locks: a connection is opened without SQLite's mutexes and is used by
// one thread at a time (db::SharedConnection holds the lock). A statement must
// not outlive its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/util/host_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tervo::sqlite {

struct Error {
  int code = 0;           // primary result code (SQLITE_ERROR, SQLITE_BUSY, ...); 0 for our own checks
  int extended_code = 0;  // extended result code
  std::string message;    // SQLite's text, or the wrapper's description of its own checks
};

// Every SQLite failure leaves the storage as storage-error with SQLite's text.
inline HostError to_host_error(const Error& error) { return HostError::storage(error.message); }

using Blob = std::vector<std::uint8_t>;
// A value to bind: NULL, a 64-bit integer, a double, a text or a blob.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

enum class Type { Integer, Float, Text, Blob, Null };
std::string_view type_name(Type type);

template <class T>
using Result = std::expected<T, Error>;

class Connection;

// What a connection's fault handler makes of a failed step: not its concern
// (the error goes on as usual), its own (the error is given back but is not a
// sign of a damaged tervo.db), or its own and now mended, so the statement
// runs once more.
enum class FaultVerdict { NotMine, Claimed, Retry };
// Given the error, the statement's SQL text and the connection's handle (for
// mending it); `compiling` when the statement failed to compile.
using FaultHandler = std::function<FaultVerdict(const Error&, std::string_view sql, sqlite3* db, bool compiling)>;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::span<const std::uint8_t> blob);
  Result<void> bind(int index, const Blob& blob) { return bind(index, std::span<const std::uint8_t>(blob)); }
  Result<void> bind(int index, const Value& value);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds the values to parameters 1..n in order.
  Result<void> bind_all(std::span<const Value> values);
  template <class... Args>
  Result<void> bind_values(const Args&... args) {
    Result<void> result;
    int index = 0;
    ((result = result ? bind(++index, args) : result), ...);
    (void)index;
    return result;
  }

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end and gives the number of rows changed.
  Result<std::int64_t> execute();
  // Rewinds for another run; bindings are kept.
  void reset();

  // Reads of the current row. A column of another type than the one asked
  // for is an error; the optional forms also accept NULL.
  int column_count() const;
  Type column_type(int column) const;
  std::string column_name(int column) const;
  Result<std::int64_t> get_int(int column) const;
  Result<double> get_double(int column) const;  // an integer column reads as well
  Result<std::string> get_text(int column) const;
  Result<Blob> get_blob(int column) const;
  Result<std::optional<std::int64_t>> get_optional_int(int column) const;
  Result<std::optional<std::string>> get_optional_text(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  struct Owner;
  Statement(sqlite3_stmt* stmt, Owner* owner, std::string cache_key);
  Error last_error() const;
  Error type_error(int column, Type wanted) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  Owner* owner_ = nullptr;
  std::string cache_key_;  // empty for uncached statements
  bool mid_run_ = false;   // a row was given since the last reset
};

enum class Behavior { Deferred, Immediate, Exclusive };

class Connection {
 public:
  // Opens `path` with the given SQLITE_OPEN_* flags.
  static Result<Connection> open(const std::string& path, int flags);

  Connection() = default;
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  bool is_open() const { return owner_ != nullptr; }
  sqlite3* handle() const;

  // Compiles one statement, uncached.
  Result<Statement> prepare(std::string_view sql);
  // Compiles one statement through the cache.
  Result<Statement> prepare_cached(std::string_view sql);
  void set_cache_capacity(std::size_t capacity);
  // Asked about every statement that fails to compile, and every failed step
  // that gave no row before it; an empty function removes it. A step is
  // retried only when the failure left an open transaction open.
  void set_fault_handler(FaultHandler handler);
  std::size_t cache_capacity() const;
  std::size_t cached_statements() const;

  // Runs every statement of `sql` in order, stepping each to its end.
  Result<void> execute_batch(std::string_view sql);
  // Prepares (cached), binds and runs one statement; gives the rows changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_values(args...); !b) return std::unexpected(b.error());
    return stmt->execute();
  }
  // The first column of the first row as T (std::int64_t, double,
  // std::string, or an optional of those); no row is an error.
  template <class T, class... Args>
  Result<T> query_value(std::string_view sql, const Args&... args);

  // False while a transaction is open.
  bool is_autocommit() const;
  std::int64_t changes() const;
  Error last_error() const;

 private:
  explicit Connection(Statement::Owner* owner) : owner_(owner) {}
  Statement::Owner* owner_ = nullptr;
};

// The error of a query that expected a row and found none.
Error no_rows_error();

// While one lives on a thread, a write's failure that a fault handler
// suspects of a part of its own (the search index's triggers, say), or
// mended and asked to retry, but that no retry of the one statement can
// settle (the failure rolled the transaction back, or it was the COMMIT)
// waits for the whole write to run again; see write_whole.
class WholeWrite {
 public:
  WholeWrite();
  // A suspicion left waiting is settled as one whose write was not made again.
  ~WholeWrite();
  WholeWrite(const WholeWrite&) = delete;
  WholeWrite& operator=(const WholeWrite&) = delete;

  // A suspicion waits for the write to run again (always false for a
  // WholeWrite inside another: the outer one runs it again).
  bool waits() const;
  // Makes what the handler could not make inside the failed transaction.
  void ready_again();
  // Tells the handler how the write went once more, with its part standing
  // still.
  void settle(bool went_through);

 private:
  bool outer_;
};

// Runs `attempt`, a write that begins and ends its own transaction, and,
// when its failure waits on a suspicion (see WholeWrite), once more: the
// fault handler then learns whose the failure was. An attempt that can find
// its work done at the second run (the first one's commit went through for
// tervo.db but not for an attached file) answers success then.
template <class Attempt>
auto write_whole(Attempt&& attempt) -> decltype(attempt()) {
  WholeWrite whole;
  auto done = attempt();
  if (done || !whole.waits()) return done;
  whole.ready_again();
  done = attempt();
  whole.settle(done.has_value());
  return done;
}

// An open transaction; rolled back when destroyed uncommitted.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, Behavior behavior = Behavior::Deferred);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // "COMMIT"; when the connection is still inside a transaction afterwards
  // (the commit failed), "ROLLBACK" with its own outcome ignored.
  Result<void> commit();
  // "ROLLBACK" when a transaction is open; its outcome is ignored.
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

namespace detail {
template <class T>
struct Reader;
template <>
struct Reader<std::int64_t> {
  static Result<std::int64_t> read(const Statement& s, int c) { return s.get_int(c); }
};
template <>
struct Reader<double> {
  static Result<double> read(const Statement& s, int c) { return s.get_double(c); }
};
template <>
struct Reader<std::string> {
  static Result<std::string> read(const Statement& s, int c) { return s.get_text(c); }
};
template <>
struct Reader<std::optional<std::int64_t>> {
  static Result<std::optional<std::int64_t>> read(const Statement& s, int c) { return s.get_optional_int(c); }
};
template <>
struct Reader<std::optional<std::string>> {
  static Result<std::optional<std::string>> read(const Statement& s, int c) { return s.get_optional_text(c); }
};
}  // namespace detail

template <class T, class... Args>
Result<T> Connection::query_value(std::string_view sql, const Args&... args) {
  auto stmt = prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_values(args...); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(no_rows_error());
  return detail::Reader<T>::read(*stmt, 0);
}

}  // namespace tervo::sqlite
