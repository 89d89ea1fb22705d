#include "core/src/database/search_index_builder.h"

#include <sqlite3.h>

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"
#include "core/src/database/search_index_file.h"
#include "core/src/database/search_index_journal.h"
#include "core/src/database/search_index_space.h"

namespace tervo::search_index {
namespace {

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

// A round reads at most this many rows, or for this long: the journal
// gathers meanwhile.
constexpr std::int64_t kBuildRoundRows = 5000;
constexpr auto kBuildRoundTime = std::chrono::milliseconds(100);
constexpr std::size_t kBuildRoundBytes = std::size_t{16} << 20;
// Journal entries few enough to be applied under the write lock.
constexpr std::size_t kFewEntries = 16;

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

enum class BuildEnd { Done, HeldBack, Gone, Failed, NoSpace };

// Whether the folder of the index has room for a round of the build: less
// than MIN_FREE_BYTES free stops it (logged).
bool room_left(const std::filesystem::path& dir) {
  const auto free = free_space(dir);
  if (!free || *free >= MIN_FREE_BYTES) return true;
  LOG_WARN(kSearchIndexLog, "search-index.low-space free={} margin={}", *free, MIN_FREE_BYTES);
  return false;
}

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
  bool dropped = false;
  if (!with_write([&](sqlite::Connection& write) {
        if ((held = held_now())) return;
        auto done = temp_value(write, "SELECT done FROM temp.item_search_progress");
        if (!done) {
          wanted = std::unexpected(done.error());
          return;
        }
        // A complete index whose triggers journal: a delete's journal to apply.
        draining = *done == kAll && state->mode.load() == Mode::Journaling;
        if (*done == kAll && !draining) return;
        if (!draining && !state->move(Mode::Kept, Mode::Journaling)) {
          dropped = true;  // meanwhile: replaced by the next round
          return;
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
  if (dropped) return BuildEnd::Failed;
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
    // The index grows with every round that reads rows: none is read when
    // the history would be left short of room.
    if (reading && !room_left(state->dir)) return BuildEnd::NoSpace;
    if (reading) {
      std::optional<sqlite::Transaction> snapshot;
      sqlite::Result<void> began;
      if (!with_write([&](sqlite::Connection& write) {
            if ((held = held_now()) || !state->live()) return;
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
      if (!state->live()) return BuildEnd::Failed;  // dropped meanwhile: replaced by the next round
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

}  // namespace

bool run_pass(const std::shared_ptr<State>& state, const WithWrite& with_write, const std::stop_token& stop,
              bool* held_back) {
  for (int round = 0; round < 4; ++round) {
    bool replace = false;
    bool check = false;
    {
      std::lock_guard lock(state->mutex);
      if (state->held > 0) {
        if (held_back) *held_back = true;
        return false;
      }
      const Want want = std::exchange(state->want, Want::Nothing);
      replace = want == Want::Replace;
      check = want == Want::Check;
    }
    if (check) {
      const auto integrity = file_integrity(index_path(state->dir), stop);
      if (!integrity) {
        // Stopped: the next start checks again.
        std::lock_guard lock(state->mutex);
        state->ask(Want::Check);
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
      if (replace) state->ask(Want::Replace);
      if (held_back) *held_back = true;
      return false;
    };
    bool failed = false;
    if (replace) {
      // The readers let go of the file before it goes.
      let_go(state);
      sqlite::Result<void> replaced;
      if (!with_write([&](sqlite::Connection& write) {
            if (!held_now()) replaced = replace_file(write, state);
          }))
        return false;
      if (held) return hold_back();
      if (!replaced) {
        LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(replaced.error().message));
        turn_off_for_run(state, with_write);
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
        state->ask(Want::Replace);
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
        case BuildEnd::NoSpace:
          turn_off_for_run(state, with_write);
          return false;
      }
    }
    std::lock_guard lock(state->mutex);
    if (failed || state->want == Want::Replace) {
      state->ask(Want::Replace);
      continue;
    }
    if (rounds > 0 || replace)
      LOG_INFO(kSearchIndexLog, "search-index.rebuilt rounds={}", rounds);
    else
      LOG_INFO(kSearchIndexLog, "search-index.in-step");
    state->move(Mode::Kept, Mode::InUse);
    return state->mode.load() == Mode::InUse;
  }
  LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value("the index kept failing"));
  turn_off_for_run(state, with_write);
  return false;
}

void let_go(const std::shared_ptr<State>& state) {
  std::vector<std::weak_ptr<db::SharedConnection>> refs;
  {
    std::lock_guard lock(state->mutex);
    refs = state->reader_refs;
  }
  for (const auto& weak : refs) {
    const auto shared = weak.lock();
    if (!shared) continue;
    auto conn = shared->lock();
    // A reader that cannot let go now lets go at its next search.
    if (!detach(*conn)) continue;
    std::lock_guard lock(state->mutex);
    if (auto it = state->readers.find(conn->handle()); it != state->readers.end()) it->second = kLetGo;
  }
}

void turn_off_for_run(const std::shared_ptr<State>& state, const WithWrite& with_write) {
  state->mode = Mode::Off;
  let_go(state);
  (void)with_write([&](sqlite::Connection& write) {
    (void)write.execute_batch(kDropTriggers);
    // Its space is given back at once; the next start builds it again.
    if (detach(write)) remove_files(index_path(state->dir));
  });
}

WithWrite locking(std::weak_ptr<db::SharedConnection> weak, std::stop_token stop) {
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
namespace {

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
        state->pass = Pass::Idle;
        return;
      }
      continue;
    }
    // Turned off for the run, stopped, or done unless an error came
    // meanwhile.
    if (stop.stop_requested() || state->want != Want::Replace || write.expired() || (!ready && !state->live())) {
      if (!stop.stop_requested() && state->want == Want::Replace) state->want = Want::Nothing;
      state->pass = Pass::Idle;
      return;
    }
  }
}

}  // namespace

void spawn_pass(const std::shared_ptr<State>& state) {
  std::shared_ptr<background::Passes> passes;
  {
    std::lock_guard lock(state->mutex);
    if (state->pass != Pass::Idle || state->held > 0 || state->journaled > 0 || state->write.expired()) return;
    passes = state->passes.lock();
    state->pass = Pass::Running;
  }
  if (passes) {
    if (!passes->start([state](std::stop_token stop) { background_pass(state, std::move(stop)); })) {
      // The program is ending: no pass any more this run.
      std::lock_guard lock(state->mutex);
      state->pass = Pass::Idle;
    }
    return;
  }
  std::thread([state] { background_pass(state, {}); }).detach();
}

}  // namespace tervo::search_index
