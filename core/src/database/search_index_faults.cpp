#include "core/src/database/search_index_faults.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "base/log.h"
#include "core/src/database/fault_trial.h"
#include "core/src/database/search_index_builder.h"
#include "core/src/database/search_index_file.h"

namespace tervo::search_index {

void turn_off_and_replace(const std::shared_ptr<State>& state, const std::function<void()>& say) {
  const bool was_on = state->mode.exchange(Mode::Off) != Mode::Off;
  {
    std::lock_guard lock(state->mutex);
    if (state->want == Want::Replace && !was_on) return;
    state->want = Want::Replace;
  }
  say();
  spawn_pass(state);
}

void drop(const std::shared_ptr<State>& state, const sqlite::Error& error) {
  turn_off_and_replace(
      state, [&] { LOG_WARN(kSearchIndexLog, "search-index.dropped err={}", log::quote_value(error.message)); });
}

namespace {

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

// Errors of a file: the index's as well as tervo.db's.
bool file_kind(const sqlite::Error& error) {
  switch (error.code) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

// The end of a write's trial without the triggers: a write that then went
// through failed because of the index, which is dropped. One that could not
// run again (its failure rolled the transaction back, and no caller runs the
// whole write again) counts as the index's when its error can be. Triggers
// that were removed for the trial rather than held still leave the index
// behind whatever the outcome: it is dropped then too.
sqlite::TrialEnd trial_end(const std::weak_ptr<State>& weak, std::shared_ptr<const bool> removed) {
  return [weak, removed](const sqlite::Error& first, sqlite::TrialOutcome outcome) {
    auto state = weak.lock();
    if (!state) return sqlite::FaultVerdict::NotMine;
    state->suspended = false;
    if (outcome == sqlite::TrialOutcome::FailedAgain ||
        (outcome == sqlite::TrialOutcome::NotMade && !index_kind(first))) {
      if (*removed) drop(state, first);
      return sqlite::FaultVerdict::NotMine;
    }
    drop(state, first);
    return sqlite::FaultVerdict::Claimed;
  };
}

sqlite::FaultHandler write_fault_handler(const std::weak_ptr<State>& weak) {
  return [weak](const sqlite::Error& error, std::string_view sql, sqlite3* db, bool compiling) {
    auto state = weak.lock();
    // A write that fails while the triggers stand still fails without them.
    if (!state || state->suspended) return sqlite::FaultVerdict::NotMine;
    const bool trigger_fault = names_index(error.message) || error.message.find("tervo_search") != std::string::npos;
    if (!compiling && !trigger_fault && !names_index(sql)) {
      // A constraint, a damaged page, anything: the triggers may have caused
      // it (an index whose blocks are damaged can refuse a new text as a
      // constraint error while every integrity check passes). An
      // interruption asked for an end.
      if (!state->live() || error.code == SQLITE_INTERRUPT || error.code == 0) return sqlite::FaultVerdict::NotMine;
      state->suspended = true;
      // Held still, the triggers still have each statement that may write
      // the index open it (FTS5 reads its structure then): after an error of
      // a file they are removed for the trial, once no transaction is open.
      auto removed = std::make_shared<bool>(false);
      if (!file_kind(error)) {
        sqlite::ask_trial({trial_end(state, removed), {}});
      } else if (sqlite3_get_autocommit(db) != 0) {
        *removed = sqlite3_exec(db, kDropTriggers, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite::ask_trial({trial_end(state, removed), {}});
      } else {
        sqlite::ask_trial({trial_end(state, removed), [removed](sqlite3* conn) {
                             *removed = sqlite3_exec(conn, kDropTriggers, nullptr, nullptr, nullptr) == SQLITE_OK;
                           }});
      }
      return sqlite::FaultVerdict::Retry;
    }
    if (!index_kind(error)) return sqlite::FaultVerdict::NotMine;
    if (names_index(sql)) {
      drop(state, error);
      return sqlite::FaultVerdict::Claimed;
    }
    // A write whose triggers no longer compile (the index's table went
    // missing), when it is first prepared or when a schema change makes it
    // compile again: the triggers go, and the replacement makes them again.
    const bool index_fault = trigger_fault || error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB;
    if (!index_fault) return sqlite::FaultVerdict::NotMine;
    drop(state, error);
    const bool dropped = sqlite3_exec(db, kDropTriggers, nullptr, nullptr, nullptr) == SQLITE_OK;
    return dropped ? sqlite::FaultVerdict::Retry : sqlite::FaultVerdict::NotMine;
  };
}

}  // namespace

void watch_writes(sqlite::Connection& write, const std::shared_ptr<State>& state) {
  write.set_fault_handler(write_fault_handler(state));
}

sqlite::FaultHandler read_fault_handler(const std::weak_ptr<State>& weak) {
  return [weak](const sqlite::Error& error, std::string_view sql, sqlite3*, bool) {
    auto state = weak.lock();
    if (!state || !names_index(sql)) return sqlite::FaultVerdict::NotMine;
    drop(state, error);
    return sqlite::FaultVerdict::Claimed;
  };
}

sqlite::FaultHandler index_file_handler() {
  return [](const sqlite::Error&, std::string_view, sqlite3*, bool) { return sqlite::FaultVerdict::Claimed; };
}

}  // namespace tervo::search_index
