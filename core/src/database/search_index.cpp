#include "core/src/database/search_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "core/src/database/search_index_builder.h"
#include "core/src/database/search_index_faults.h"
#include "core/src/database/search_index_file.h"
#include "core/src/database/search_index_journal.h"
#include "core/src/database/search_index_state.h"

namespace tervo::search_index {
namespace {

constexpr std::size_t kMaxTerms = 32;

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
  watch_writes(write, state);
  if (record->complete) {
    if (auto r = write.execute("UPDATE temp.item_search_progress SET done = ?", kAll); !r) {
      LOG_WARN(kSearchIndexLog, "search-index.off err={}", log::quote_value(r.error().message));
      return nullptr;
    }
    state->want = Want::Check;
    status = Status::NeedsCheck;
  } else {
    status = Status::NeedsBuild;
  }
  state->mode = Mode::Kept;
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
    if (state->pass == Pass::Deferred) state->pass = Pass::Idle;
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
    for (const auto& reader : {db.reader1, db.reader2}) {
      if (reader != db.write) state->reader_refs.push_back(reader);
    }
    if (state->pass != Pass::Running) state->pass = defer ? Pass::Deferred : Pass::Idle;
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
    state->pass = Pass::Running;
  }
  const bool ready = run_pass(state, [&write](const std::function<void(sqlite::Connection&)>& work) {
    work(write);
    return true;
  });
  {
    std::lock_guard lock(state->mutex);
    state->pass = Pass::Idle;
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
  if (!state || state->mode.load() != Mode::InUse) return;
  {
    std::lock_guard lock(state->mutex);
    // Without the program's passes (tools, tests) or with one running, the
    // index is written as usual.
    if (state->write.expired() || state->pass == Pass::Running || state->held > 0) return;
    // Searches scan from here until the journal is applied.
    if (!state->move(Mode::InUse, Mode::Journaling)) return;
    ++state->journaled;
  }
  auto switched = write.execute_batch(kDropTriggers);
  if (switched) switched = write.execute_batch(kJournalTriggers);
  if (!switched) {
    {
      std::lock_guard lock(state->mutex);
      --state->journaled;
    }
    // The triggers are gone or half made: the index is replaced.
    (void)write.execute_batch(kDropTriggers);
    drop(state, switched.error());
    return;
  }
  state_ = state;
}

Journaled::~Journaled() { end_hold(state_, &State::journaled); }

bool Journaled::active() const { return state_ != nullptr; }

void settle(sqlite::Connection& write) {
  auto state = state_of(write);
  if (!state) return;
  const bool journaling = state->mode.load() == Mode::Journaling;
  {
    std::lock_guard lock(state->mutex);
    if (!journaling && state->want != Want::Replace) return;
  }
  if (journaling) {
    auto done = temp_value(write, "SELECT done FROM temp.item_search_progress");
    if (done && *done == kAll && finish_journal(write, state)) return;
  }
  // A build under way, or an index set aside or dropped that no pass will
  // replace now: its file goes, with what it holds of texts deleted
  // meanwhile; the next start builds a new one.
  state->mode = Mode::Off;
  (void)write.execute_batch(kDropTriggers);
  remove_files(index_path(state->dir));
}

bool keeps(sqlite::Connection& write) {
  auto state = state_of(write);
  return state && state->live();
}

bool usable(sqlite::Connection& conn) {
  auto state = state_of(conn);
  if (!state || state->mode.load() != Mode::InUse) return false;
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