#include "core/src/database/memory_relief.h"

#include <malloc.h>
#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "core/src/util/background.h"
#include "engine/src/text/text_memo.h"

namespace tervo::db {

namespace {
constexpr const char* kLog = "tervo_lib::db";
}  // namespace

MemoryRelief::MemoryRelief(const Db& db) {
  for (const ConnectionRef& conn : {db.write, db.reader1, db.reader2}) {
    if (!conn) continue;
    bool known = false;
    for (const Watched& w : watched_) known = known || w.conn == conn;
    if (!known) watched_.push_back(Watched{conn, conn->uses(), false});
  }
}

bool MemoryRelief::tick() {
  bool released = false;
  for (Watched& w : watched_) {
    const std::uint64_t uses = w.conn->uses();
    if (uses != w.seen) {
      w.seen = uses;
      w.holding = true;
      continue;
    }
    if (!w.holding) continue;
    std::unique_lock lock(w.conn->mutex(), std::try_to_lock);
    if (!lock.owns_lock()) continue;
    release_connection_memory(w.conn->locked_connection());
    w.holding = false;
    released = true;
  }
  // The content engine's scan of a long text, kept for the actions that
  // follow it, goes the same way once nobody asks for it.
  released = engine::text_scan::release_idle_memos() || released;
  // What the queries' rows and answers took is free by now; the allocator
  // keeps free pages for reuse unless asked to give them back.
  if (released) ::malloc_trim(0);
  return released;
}

void release_connection_memory(sqlite::Connection& conn) {
  if (!conn.is_open()) return;
  // A new limit makes SQLite unmap the file; the old one is set again at
  // once, and the file is mapped anew by the next read that needs it.
  if (auto limit = conn.query_value<std::int64_t>("PRAGMA mmap_size"); limit && *limit > 0) {
    auto off = conn.execute_batch("PRAGMA mmap_size = 0");
    auto on = conn.execute_batch("PRAGMA mmap_size = " + std::to_string(*limit));
    if (!off || !on) {
      LOG_WARN(kLog, "memory-relief.unmap-failed err={}", log::quote_value((!off ? off.error() : on.error()).message));
    }
  }
  sqlite3_db_release_memory(conn.handle());
}

bool start_memory_relief(const Db& db, background::Passes& passes, std::chrono::milliseconds period) {
  auto relief = std::make_shared<MemoryRelief>(db);
  return passes.start([relief, period](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, stop, period, [] { return false; })) {
      if (stop.stop_requested()) return;
      (void)relief->tick();
    }
  });
}

}  // namespace tervo::db
