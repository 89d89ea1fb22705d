// The index file and its agreement with the items, for the index's own
// modules: the file's schema and the index's triggers, attaching and
// replacing the file, the index's own record (whether it is complete, how
// many texts it holds and their checksum) and the check of that record
// against the items table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/src/database/search_index_state.h"
#include "core/src/database/sqlite.h"

struct sqlite3_stmt;

namespace tervo::search_index {

// What earlier versions kept inside tervo.db.
extern const char* const kDropFromMain;
extern const char* const kIndexPragmas;
// Drops whichever set of triggers (the index's own or the journal's) is
// installed.
extern const char* const kDropTriggers;
// The index's own triggers, with the temporary tables of the rebuild's
// progress and of a check's sum.
extern const char* const kTriggers;
// Adds one text to the index (?1 the row id, ?2 the text).
extern const char* const kIndexRow;

// Removes the index file and its log files.
void remove_files(const std::filesystem::path& path);
// Attaches `path` as `search` (nothing when something is attached already).
sqlite::Result<void> attach(sqlite::Connection& conn, const std::filesystem::path& path);
// False when the index stays attached (a damaged index can leave a read of
// its own open on the connection).
bool detach(sqlite::Connection& conn);

// Installs tervo_search_live (whether the triggers act) and
// tervo_search_mix (the checksum's step) on the write connection.
sqlite::Result<void> install_functions(sqlite::Connection& conn, const std::shared_ptr<State>& state);

// The index's record.
struct Record {
  bool complete = false;
  std::int64_t texts = 0;
  std::int64_t checksum = 0;
};

// The index's record; an error when it cannot be read (a damaged file).
sqlite::Result<Record> read_record(sqlite::Connection& write);

// Attaches and prepares the index file; one retry on a fresh file when the
// existing one is not a database or is damaged, or when `fresh` asks for
// one anyway.
sqlite::Result<Record> attach_and_prepare(sqlite::Connection& write, const std::filesystem::path& path, bool fresh);

// Replaces the index file by an empty one, on the write connection whose
// lock the caller holds: the triggers go first, so that no write meets a
// missing table, and come back with the new file.
sqlite::Result<void> replace_file(sqlite::Connection& write, const std::shared_ptr<State>& state);

// A text column's bytes.
std::string_view text_of(sqlite3_stmt* stmt, int column);
// One integer of the temporary schema.
sqlite::Result<std::int64_t> temp_value(sqlite::Connection& write, const char* sql);

enum class Verdict { Pending, Agrees, Disagrees };

// One transaction of a check: adds the next rows after the check's `done`
// to its sum; at the end compares the sum with the index's record.
sqlite::Result<Verdict> check_step(sqlite::Connection& write);

// The integrity of the index file, read on a connection of its own so that
// no lock of ours is held meanwhile. A stop interrupts the read; the answer
// is then nothing.
std::optional<std::string> file_integrity(const std::filesystem::path& path, const std::stop_token& stop);

}  // namespace tervo::search_index
