#include "core/src/database/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/src/files/paths.h"
#include "core/src/files/perms.h"

namespace tervo::db {
namespace {

constexpr const char* kDbLog = "tervo_lib::db";
// The busy timeout of the pragmas, in milliseconds.
constexpr int kBusyTimeoutMs = 5000;

// Cache size, SQL functions and pragmas: the shared part of both opens.
std::expected<void, HostError> configure(sqlite::Connection& conn, const SqlFunctions& functions, const char* pragmas,
                                         const BeforeWrites& before_writes = {}) {
  conn.set_cache_capacity(STATEMENT_CACHE);
  if (functions) {
    if (auto r = functions(conn); !r) return std::unexpected(sqlite::to_host_error(r.error()));
  }
  if (before_writes) {
    if (auto r = conn.execute_batch("PRAGMA busy_timeout = 5000;"); !r) {
      return std::unexpected(sqlite::to_host_error(r.error()));
    }
    if (auto r = before_writes(conn); !r) return r;
  }
  if (auto r = conn.execute_batch(pragmas); !r) return std::unexpected(sqlite::to_host_error(r.error()));
  return {};
}

}  // namespace

Db Db::with_readers(sqlite::Connection write, sqlite::Connection reader1, sqlite::Connection reader2) {
  return Db{std::make_shared<SharedConnection>(std::move(write)),
            std::make_shared<SharedConnection>(std::move(reader1)),
            std::make_shared<SharedConnection>(std::move(reader2))};
}

std::expected<OpenedWriter, HostError> open_write(const std::filesystem::path& data_dir, const SqlFunctions& functions,
                                                  const BeforeWrites& before_writes) {
  const auto path = data_dir / paths::DB_FILE;
  struct stat st;
  // Taken before the open, since WRITE_FLAGS lets SQLite create the file and a later stat would
  // find it in either case.
  const bool fresh = ::stat(path.c_str(), &st) != 0;

  auto conn = sqlite::Connection::open(path.string(), WRITE_FLAGS);
  if (!conn) return std::unexpected(sqlite::to_host_error(conn.error()));
  perms::set_mode(path, perms::FILE_MODE);
  if (auto r = configure(*conn, functions, WRITE_PRAGMAS, before_writes); !r) return std::unexpected(r.error());
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path side = path.string() + suffix;
    if (::stat(side.c_str(), &st) == 0) perms::set_mode(side, perms::FILE_MODE);
  }
  return OpenedWriter{std::move(*conn), fresh, path};
}

std::expected<sqlite::Connection, HostError> open_reader(const std::filesystem::path& db_path,
                                                         const SqlFunctions& functions) {
  auto conn = sqlite::Connection::open(db_path.string(), READ_FLAGS);
  if (!conn) return std::unexpected(sqlite::to_host_error(conn.error()));
  if (auto r = configure(*conn, functions, READ_PRAGMAS); !r) return std::unexpected(r.error());
  // A connection that cannot read the database fails here rather than later.
  if (auto v = conn->query_value<std::int64_t>("PRAGMA user_version"); !v) {
    return std::unexpected(sqlite::to_host_error(v.error()));
  }
  return std::move(*conn);
}

// Other attached files (the search index, which a connection of its own may
// be writing) are copied back only when nothing writes them: waiting for
// their writer would hold this connection's lock that long.
static void checkpoint_attached(sqlite::Connection& conn) {
  // The names are copied out first, so that the listing statement is finished before a checkpoint
  // runs. A failed step ends the list, and the names read so far are still used.
  std::vector<std::string> attached;
  if (auto list = conn.prepare("SELECT name FROM pragma_database_list WHERE name NOT IN ('main', 'temp')")) {
    for (;;) {
      auto row = list->step();
      if (!row || !*row) break;
      if (auto name = list->get_text(0)) attached.push_back(std::move(*name));
    }
  }
  if (attached.empty()) return;
  sqlite3_busy_timeout(conn.handle(), 0);
  for (const auto& name : attached) {
    int log = 0, copied = 0;
    (void)sqlite3_wal_checkpoint_v2(conn.handle(), name.c_str(), SQLITE_CHECKPOINT_TRUNCATE, &log, &copied);
  }
  sqlite3_busy_timeout(conn.handle(), kBusyTimeoutMs);
}

bool checkpoint(sqlite::Connection& conn) {
  auto busy = conn.query_value<std::int64_t>("PRAGMA main.wal_checkpoint(TRUNCATE)");
  // Comes after the main checkpoint because it can leave the timeout at kBusyTimeoutMs: run first,
  // it would undo a shorter limit set by checkpoint_quiesced. It runs even when the main
  // checkpoint failed.
  checkpoint_attached(conn);
  if (!busy) {
    LOG_WARN(kDbLog, "storage.wal-checkpoint-failed err={}", log::quote_value(busy.error().message));
    return false;
  }
  if (*busy == 0) {
    LOG_INFO(kDbLog, "storage.wal-checkpointed");
    return true;
  }
  LOG_WARN(kDbLog, "storage.wal-checkpoint-busy");
  return false;
}

AheadCheckpointer::AheadCheckpointer(const ConnectionRef& write) {
  // tervo.db only: the search index's file can be replaced while the
  // program runs, and a connection left holding the old one would, at its
  // close, remove the log files that by then belong to the new one.
  std::string main_file;
  {
    auto conn = write->lock();
    if (const char* main_name = sqlite3_db_filename(conn->handle(), "main")) main_file = main_name;
  }
  if (main_file.empty()) return;  // in memory
  auto conn = sqlite::Connection::open(main_file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return;
  conn_.emplace(std::move(*conn));
}

void AheadCheckpointer::run() {
  if (conn_) (void)conn_->execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
}

namespace {

std::chrono::microseconds checkpoint_quiesced(const ConnectionRef& write, const ConnectionRef& reader1,
                                              const ConnectionRef& reader2,
                                              std::optional<std::chrono::milliseconds> busy_limit) {
  // Has to come before the locks below: the constructor locks the write connection itself, and one
  // thread cannot take a std::mutex twice. The temporary ends with this statement, so its
  // connection is closed before the TRUNCATE checkpoint starts.
  AheadCheckpointer(write).run();
  std::chrono::steady_clock::duration held{};
  std::optional<std::unique_lock<std::mutex>> lock1, lock2;
  // Slots may share one connection, whose mutex must be locked only once. With reader1 and reader2
  // both equal to write, neither optional is filled and just lock_write is taken.
  if (reader1 != write) lock1.emplace(reader1->mutex());
  if (reader2 != write && reader2 != reader1) lock2.emplace(reader2->mutex());
  {
    std::unique_lock<std::mutex> lock_write(write->mutex());
    // The clock starts once the mutex is held, so time spent waiting for it is not counted.
    const auto began = std::chrono::steady_clock::now();
    auto& conn = write->locked_connection();
    if (busy_limit) sqlite3_busy_timeout(conn.handle(), static_cast<int>(busy_limit->count()));
    (void)checkpoint(conn);
    if (busy_limit) sqlite3_busy_timeout(conn.handle(), kBusyTimeoutMs);
    held = std::chrono::steady_clock::now() - began;
  }
  lock2.reset();
  lock1.reset();
  return std::chrono::duration_cast<std::chrono::microseconds>(held);
}

}  // namespace

std::chrono::microseconds checkpoint_quiesced_arcs(const ConnectionRef& write, const ConnectionRef& reader1,
                                                   const ConnectionRef& reader2) {
  return checkpoint_quiesced(write, reader1, reader2, std::nullopt);
}

void checkpoint_at_exit(const ConnectionRef& write, const ConnectionRef& reader1, const ConnectionRef& reader2,
                        std::chrono::milliseconds busy_limit) {
  (void)checkpoint_quiesced(write, reader1, reader2, busy_limit);
}

}  // namespace tervo::db
