// The history database's connections: the write connection and two
// read-only ones, each behind a mutex of its own, and the write-ahead-log
// checkpoints.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/src/database/sqlite.h"
#include "core/src/util/host_error.h"

namespace tervo::db {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
inline constexpr int WRITE_FLAGS = 0x8046;
// SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
inline constexpr int READ_FLAGS = 0x8041;
inline constexpr std::size_t STATEMENT_CACHE = 32;

// The busy timeout comes first: switching to WAL (or recovering one) while
// another connection reads must wait for it rather than fail at once.
inline constexpr const char* WRITE_PRAGMAS =
    "PRAGMA busy_timeout  = 5000;"
    "PRAGMA journal_mode  = WAL;"
    "PRAGMA synchronous   = NORMAL;"
    "PRAGMA foreign_keys  = ON;"
    "PRAGMA temp_store    = MEMORY;"
    "PRAGMA secure_delete = ON;";
// Readers map the file (up to SQLite's 2 GiB cap): a search that has to read
// every row then costs no copy of each page into the page cache.
inline constexpr const char* READ_PRAGMAS =
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA temp_store   = MEMORY;"
    "PRAGMA query_only   = ON;"
    "PRAGMA mmap_size    = 2147418112;";

// Installs the application-defined SQL functions on a connection. Called on
// every connection before its pragmas; an empty function installs nothing.
using SqlFunctions = std::function<sqlite::Result<void>(sqlite::Connection&)>;

// One connection behind its own mutex. A user locks it for the whole
// statement or transaction it runs, and no longer.
class SharedConnection {
 public:
  explicit SharedConnection(sqlite::Connection conn) : conn_(std::move(conn)) {}

  class Guard {
   public:
    sqlite::Connection& operator*() const { return *conn_; }
    sqlite::Connection* operator->() const { return conn_; }

   private:
    friend class SharedConnection;
    Guard(std::mutex& m, sqlite::Connection& c) : lock_(m), conn_(&c) {}
    std::unique_lock<std::mutex> lock_;
    sqlite::Connection* conn_;
  };

  Guard lock() {
    uses_.fetch_add(1, std::memory_order_relaxed);
    return Guard(mutex_, conn_);
  }
  // How many times the connection was locked through lock(): a count that
  // has not moved says nobody used the connection meanwhile.
  std::uint64_t uses() const { return uses_.load(std::memory_order_relaxed); }
  std::mutex& mutex() { return mutex_; }
  // The connection itself; the caller holds mutex().
  sqlite::Connection& locked_connection() { return conn_; }

 private:
  std::mutex mutex_;
  sqlite::Connection conn_;
  std::atomic<std::uint64_t> uses_{0};
};

using ConnectionRef = std::shared_ptr<SharedConnection>;

// The database handle: the write connection, reader 1 (history list and
// reads, facets, source apps, collections, export, save plan) and reader 2
// (file previews).
struct Db {
  ConnectionRef write;
  ConnectionRef reader1;
  ConnectionRef reader2;

  static Db with_readers(sqlite::Connection write, sqlite::Connection reader1, sqlite::Connection reader2);
};

struct OpenedWriter {
  sqlite::Connection conn;
  bool fresh = false;  // the file did not exist before the open
  std::filesystem::path path;
};

// A look at the file before anything writes to it (the schema version, say):
// it runs after the busy timeout is set and before the pragmas that can
// write (the switch to WAL); an error ends the open with the file untouched.
using BeforeWrites = std::function<std::expected<void, HostError>(sqlite::Connection&)>;

// Opens and configures the write connection to <data_dir>/tervo.db.
std::expected<OpenedWriter, HostError> open_write(const std::filesystem::path& data_dir, const SqlFunctions& functions,
                                                  const BeforeWrites& before_writes = {});
// Opens and configures one read-only connection and checks that it can read.
std::expected<sqlite::Connection, HostError> open_reader(const std::filesystem::path& db_path,
                                                         const SqlFunctions& functions);

// Runs a TRUNCATE checkpoint (the caller holds the connection's mutex). True
// when it completed; false when it was busy or failed (both logged).
bool checkpoint(sqlite::Connection& conn);

// A connection of its own to tervo.db that copies what its write-ahead log
// holds back into it without any of our connections' locks: a PASSIVE
// checkpoint waits for nobody and nobody waits for it, so a checkpoint under
// the locks right after has little left to do, and the write connection's
// own checkpoints at commit, which run under its lock, find the log short.
// Best effort: nothing happens when it cannot open, and failures are
// ignored.
class AheadCheckpointer {
 public:
  explicit AheadCheckpointer(const ConnectionRef& write);
  void run();

 private:
  std::optional<sqlite::Connection> conn_;
};

// The shutdown checkpoint: locks reader 1, reader 2 and then the write
// connection (a slot that repeats an earlier one is locked once), checkpoints
// the write connection and unlocks in the reverse order. Most of the copying
// is done ahead, without the locks (AheadCheckpointer). Answers how long the
// write connection was held.
std::chrono::microseconds checkpoint_quiesced_arcs(const ConnectionRef& write, const ConnectionRef& reader1,
                                                   const ConnectionRef& reader2);

// The same at exit: a reader outside the program (another process holding
// a read open) is waited for up to `busy_limit` instead of the connection's
// busy timeout, so that the exit is never held up by it; the checkpoint is
// then left undone (the next start's opening reads the log back).
void checkpoint_at_exit(const ConnectionRef& write, const ConnectionRef& reader1, const ConnectionRef& reader2,
                        std::chrono::milliseconds busy_limit);

}  // namespace tervo::db
