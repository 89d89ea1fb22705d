// A prefilter for the history's folded text search: an FTS5 trigram index
// over the fold of every stored text. It only narrows the rows that the exact
// test (tervo_contains) then looks at, so the search selects exactly what a
// scan of every row would.
//
// The index is derived data in a file of its own beside the database,
// "search-index.db" (owner-only, never backed up), attached to each
// connection as the schema `search`. tervo.db holds none of its objects, so
// any SQLite program can write the items table. The write connection keeps
// the index in step through temporary triggers that live on that connection
// only. Deleted rows leave nothing behind: FTS5 secure-delete and the file's
// secure_delete are on.
//
// At start the index is checked against tervo.db: its own record of how many
// texts it holds and the sum of their row ids must equal what the items
// table has. An index that disagrees, is missing or is damaged is rebuilt
// in short transactions while the history searches by scanning every row;
// `usable` tells a connection which of the two to do.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/util/host_error.h"

namespace tervo::search_index {

inline constexpr std::string_view FILE_NAME = "search-index.db";
// Rows indexed per transaction of a rebuild.
inline constexpr std::int64_t REBUILD_BATCH = 2000;

// Removes every object of the index from tervo.db (earlier versions kept it
// there) and makes the list-order index. Runs on the write connection once
// the migrations are done.
std::expected<void, HostError> clean_main(sqlite::Connection& write);

enum class Status {
  InStep,      // the index agrees with tervo.db and is in use
  NeedsBuild,  // attached and empty or stale: `rebuild` fills it
  Off,         // no index this run (the file could not be made); searches scan
};

// Attaches (creating owner-only when missing) the index file of the folder
// holding tervo.db to the write connection, installs the temporary triggers,
// and checks the index against tervo.db. A file that is not a database or is
// damaged is replaced. Never fails: a failure is logged and answers Off.
Status open_write(sqlite::Connection& write, const std::filesystem::path& data_dir);

// Attaches the index file read-only to a reader; false (logged) when that is
// not possible, and the reader then scans.
bool attach_reader(sqlite::Connection& reader, const std::filesystem::path& data_dir);

// Fills the index from tervo.db in transactions of REBUILD_BATCH rows, each
// under the write connection's lock, then marks it in use. Copies made
// meanwhile are indexed by the triggers or by a later batch. Stops early
// (leaving the scan in charge) when the connection goes away or a step fails.
void rebuild(const std::weak_ptr<db::SharedConnection>& write);

// The start of a run: clean_main, open_write, the readers attached, and a
// rebuild on a thread of its own when the index needs one. Never fails and
// never stops the program: without an index every search scans.
Status start(const db::Db& db, const std::filesystem::path& data_dir);

// open_write then, when needed, a rebuild on the calling thread; the
// connection's lock is held by the caller. For tools and tests.
std::expected<void, HostError> ensure(sqlite::Connection& write);

// Whether a search on `conn` may use the index: it is attached and in step.
bool usable(sqlite::Connection& conn);

// The MATCH expression that preselects the rows whose folded text can hold
// `folded_needle`: its three-character sequences joined by AND (at most 32 of
// them, spread over the needle). Nothing for a needle shorter than three
// characters or holding a NUL: such a search scans every row.
std::optional<std::string> match_expression(std::string_view folded_needle);

}  // namespace tervo::search_index
