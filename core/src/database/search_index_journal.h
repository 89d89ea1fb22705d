// The index's journal, for the index's own modules: while the index is
// built, or after a journaled delete, the write connection's triggers write
// each change to a text row (the text before and after) into a table of its
// temporary schema instead of into the index; whoever fills the index then
// takes the journal over and applies it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/database/search_index_state.h"
#include "core/src/database/sqlite.h"

struct sqlite3_stmt;

namespace tervo::search_index {

// The journal's triggers; named like the index's own, so that dropping
// either set drops whichever is installed.
extern const char* const kJournalTriggers;

// A text as SQLite holds it: its bytes and whether they are a blob.
struct StoredText {
  std::string bytes;
  bool blob = false;
};

std::optional<StoredText> stored_text(sqlite3_stmt* stmt, int column);

struct JournalEntry {
  std::int64_t seq = 0;
  std::int64_t row = 0;
  std::optional<StoredText> old_text;
  std::optional<StoredText> new_text;
};

// Takes the journal over (read and emptied), on the write connection.
sqlite::Result<std::vector<JournalEntry>> take_journal(sqlite::Connection& write);

// What the entries change in the index's record.
struct RecordChange {
  std::int64_t texts = 0;
  std::uint64_t sum = 0;
};

// Applies one entry to the index on `conn` (attached as `search`): the text
// before goes, the text after comes.
sqlite::Result<void> apply_entry(sqlite::Connection& conn, const JournalEntry& entry, RecordChange& change);

// Adds the change to the index's record and marks it complete or not.
sqlite::Result<void> record_change(sqlite::Connection& conn, const RecordChange& change, bool complete);

// On the write connection, whose lock the caller holds: the journal's last
// entries applied to the index, marked complete, and the triggers back to
// keeping the index.
sqlite::Result<void> finish_journal(sqlite::Connection& write, const std::shared_ptr<State>& state);

}  // namespace tervo::search_index
