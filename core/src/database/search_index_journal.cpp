/*
 * Defers index work: temporary triggers queue each text change, and the queue is later replayed on
 * the index. take_journal reads and empties the queue in order, apply_entry replays one entry and
 * tallies its effect, and record_change adds the tally to the index's record. finish_journal runs
 * this chain in one transaction, puts the index's own triggers back and moves the mode on only
 * after the commit.
 */
#include "core/src/database/search_index_journal.h"

#include <sqlite3.h>

#include "core/src/database/search_index.h"
#include "core/src/database/search_index_file.h"

namespace tervo::search_index {

// An update queues two rows, the removal first: 'a' to 'b' gives (row, 'a', NULL) then (row, NULL,
// 'b'), and NULL to 'b' only the second. The text columns have no declared type, so a blob stays a
// blob.
const char* const kJournalTriggers =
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

namespace {

// FTS5's 'delete' command must be given the very text that was indexed, which is why the journal
// keeps the old one: the items row no longer has it.
constexpr const char* kDeleteRowSql =
    "INSERT INTO search.item_search (item_search, rowid, body) VALUES ('delete', ?1, tervo_fold(?2))";

}  // namespace

std::optional<StoredText> stored_text(sqlite3_stmt* stmt, int column) {
  // Read before the bytes, since SQLite leaves a column's type undefined once its value was
  // converted.
  const int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) return std::nullopt;
  return StoredText{std::string(text_of(stmt, column)), type == SQLITE_BLOB};
}

namespace {

int bind_text(sqlite3_stmt* stmt, int index, const StoredText& text) {
  return text.blob
             ? sqlite3_bind_blob(stmt, index, text.bytes.data(), static_cast<int>(text.bytes.size()), SQLITE_TRANSIENT)
             : sqlite3_bind_text(stmt, index, text.bytes.data(), static_cast<int>(text.bytes.size()), SQLITE_TRANSIENT);
}

}  // namespace

// Keep the connection's lock over both the read and the DELETE: a change queued between them would
// be erased unread.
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

sqlite::Result<void> apply_entry(sqlite::Connection& conn, const JournalEntry& entry, RecordChange& change) {
  const auto run = [&](const char* sql, const StoredText& text) -> sqlite::Result<void> {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    // A cached statement may still be mid-run, and SQLite refuses to bind to one that was not
    // reset.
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
    // Unsigned, so it wraps: 5 - 7 gives 2^64 - 2, and adding 7 again gives 5.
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
  // Added here and not in SQL, where an overflowing integer sum turns into a float. A stored -1
  // plus a change of 3 wraps to 2.
  const auto checksum = static_cast<std::int64_t>(static_cast<std::uint64_t>(record->checksum) + change.sum);
  if (auto r = conn.execute("UPDATE search.item_search_meta SET texts = texts + ?1, checksum = ?2, complete = ?3",
                            change.texts, checksum, std::int64_t{complete ? 1 : 0});
      !r) {
    return std::unexpected(r.error());
  }
  return {};
}
sqlite::Result<void> finish_journal(sqlite::Connection& write, const std::shared_ptr<State>& state) {
  if (!state->live()) return std::unexpected(sqlite::Error{SQLITE_ABORT, SQLITE_ABORT, "the index was dropped"});
  auto tx = sqlite::Transaction::begin(write, sqlite::Behavior::Immediate);
  if (!tx) return std::unexpected(tx.error());
  auto entries = take_journal(write);
  if (!entries) return std::unexpected(entries.error());
  RecordChange change;
  for (const JournalEntry& entry : *entries) {
    if (auto r = apply_entry(write, entry, change); !r) return r;
  }
  if (auto r = record_change(write, change, true); !r) return r;
  // Both sets use the same names, so the journal's go before the index's own are created.
  if (auto r = write.execute_batch(kDropTriggers); !r) return r;
  if (auto r = write.execute_batch(kTriggers); !r) return r;
  if (auto r = write.execute("UPDATE temp.item_search_progress SET done = ?", kAll); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return r;
  // If a drop turned the mode Off meanwhile, it stays Off.
  state->move(Mode::Journaling, Mode::Kept);
  return {};
}

}  // namespace tervo::search_index
