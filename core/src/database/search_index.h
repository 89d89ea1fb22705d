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
// secure_delete are on. An empty index is filled on a connection of its own,
// so that its flushes and merges hold none of the program's locks; the
// triggers meanwhile journal each change for it (see the source).
//
// The index keeps, beside its trigrams, the number of texts it holds and a
// checksum over every (row id, text) pair, both kept by the same triggers.
// At start only that record is read (nothing of the items table): an index
// that calls itself complete is then checked in the background (the file's
// integrity, then the checksum over the items table in short passes), and
// one that is missing, unfinished or of another format is replaced and
// rebuilt in short passes. Until that is done every search scans.
//
// The index is a cache and never stands in the way of a write: a write that
// fails while the triggers act runs once more with them standing still (the
// statement alone, or the whole write where its failure rolled the
// transaction back or came at the COMMIT, when FTS5 writes what it
// gathered: see sqlite::write_whole), and when it then goes through the
// index was at fault. An index error met by a search makes it scan. Either
// way the index is dropped (logged once), replaced and rebuilt in the
// background.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/util/background.h"
#include "core/src/util/host_error.h"

namespace tervo::search_index {

inline constexpr std::string_view FILE_NAME = "search-index.db";
// Most rows a check pass reads per transaction of the write connection; a
// pass also ends its transaction once about PASS_BUDGET_US microseconds have
// gone.
inline constexpr std::int64_t REBUILD_BATCH = 2000;
inline constexpr std::int64_t PASS_BUDGET_US = 5000;
// The rows of a rebuild or check pass, read in row-id order from where the
// last one stopped.
inline constexpr std::string_view ROWS_FROM_SQL =
    "SELECT rowid, text_content FROM main.items WHERE rowid > ?1 ORDER BY rowid";

// Removes every object of the index from tervo.db (earlier versions kept it
// there) and makes the list-order index. Runs on the write connection once
// the migrations are done.
std::expected<void, HostError> clean_main(sqlite::Connection& write);

enum class Status {
  NeedsCheck,  // complete by its own record: checked against tervo.db before use
  NeedsBuild,  // replaced by an empty index: a rebuild fills it
  Off,         // no index this run (the file could not be made); searches scan
};

// Attaches (creating owner-only when missing) the index file of the folder
// holding tervo.db to the write connection, installs the temporary triggers
// and reads the index's own record, and nothing of the items table. A file
// that is not a database, is damaged, unfinished or of another format is
// replaced. Never fails: a failure is logged and answers Off.
Status open_write(sqlite::Connection& write, const std::filesystem::path& data_dir);

// Attaches the index file read-only to a reader; false (logged) when that is
// not possible, and the reader then scans.
bool attach_reader(sqlite::Connection& reader, const std::filesystem::path& data_dir);

// The background pass of the index attached to `write`: the check or the
// rebuild that open_write asked for (and a replacement after an error),
// holding the connection's lock briefly at a time; then searches use the
// index. Stops early when the connection goes away.
void rebuild(const std::weak_ptr<db::SharedConnection>& write);

// The start of a run: clean_main, open_write, the readers attached, and the
// background pass on a thread of its own. Reads no more of tervo.db than the
// schema. Never fails and never stops the program: without an index every
// search scans.
Status start(const db::Db& db, const std::filesystem::path& data_dir);

// The same, with the background pass held back when `defer` is set until
// `launch` hands it the program's passes; searches scan meanwhile.
Status start_deferred(const db::Db& db, const std::filesystem::path& data_dir, bool defer = true);

// Runs the held-back pass (and any later one, after an error) among
// `passes`, which stop it between its steps at exit; a check or rebuild
// that was cut short is done again at the next start.
void launch(const db::Db& db, const std::shared_ptr<background::Passes>& passes);

// open_write then the pass on the calling thread; the connection's lock is
// held by the caller. For tools and tests.
std::expected<void, HostError> ensure(sqlite::Connection& write);

// Before a delete of many rows on the write connection (whose lock the
// caller holds): the index is set aside (its triggers stop, searches scan)
// and replaced and rebuilt in the background from what is left, instead of
// each row's trigrams being deleted under the write lock. Nothing without an
// index.
void set_aside(sqlite::Connection& write);

// The same for a delete in several transactions: the index is set aside at
// once, and its rebuild waits until this goes, so that it indexes none of
// the rows still to be deleted. Nothing without an index.
class SetAside {
 public:
  explicit SetAside(sqlite::Connection& write);
  ~SetAside();
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

 private:
  std::shared_ptr<void> state_;
};

// For a delete of a few rows on the write connection (whose lock the caller
// holds), in one transaction or several: the triggers journal the deleted
// texts instead of deleting their trigrams from the index under the write
// lock, searches scan meanwhile, and once this goes a background pass applies
// the journal on a connection of its own and the index is used again. Not
// active (the index is written as usual) without a usable index, without the
// program's background passes, or while a pass runs.
class Journaled {
 public:
  explicit Journaled(sqlite::Connection& write);
  ~Journaled();
  Journaled(const Journaled&) = delete;
  Journaled& operator=(const Journaled&) = delete;
  bool active() const;

 private:
  std::shared_ptr<void> state_;
};

// At exit, once the background passes have stopped and the last deletes are
// done, on the write connection (whose lock the caller holds): a journal that
// no pass applied is applied now, so that no file keeps the texts deleted
// meanwhile; while a build was under way, or when the index was set aside or
// dropped and no pass replaced it, the index file is removed instead (the
// next start builds it again). Nothing when the index is in step.
void settle(sqlite::Connection& write);

// Whether the triggers of `write` keep an index: every text row deleted then
// also deletes each of its trigrams from the index under the write lock
// (milliseconds per row in a large history, more for a long text).
bool keeps(sqlite::Connection& write);

// Whether a search on `conn` may use the index: it is attached, checked or
// rebuilt, and no error has been met since. A reader still attached to a
// replaced file attaches the new one here.
bool usable(sqlite::Connection& conn);

// The checksum term of one text: SipHash-1-3 of the row id (eight bytes,
// little-endian) followed by the text's bytes. The index's checksum is the
// sum, modulo 2^64, of the terms of the texts it holds.
std::uint64_t text_term(std::int64_t rowid, std::string_view text);

// The MATCH expression that preselects the rows whose folded text can hold
// `folded_needle`: its three-character sequences joined by AND (at most 32 of
// them, spread over the needle). Nothing for a needle shorter than three
// characters or holding a NUL: such a search scans every row.
std::optional<std::string> match_expression(std::string_view folded_needle);

}  // namespace tervo::search_index
