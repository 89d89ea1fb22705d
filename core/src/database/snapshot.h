// Start-up snapshots of the history database (tervo.db.bak, tervo.db.bak.1)
// and the start record last-run.json that tells the next start whether a new
// snapshot is due.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "core/src/database/migrations.h"
#include "core/src/database/sqlite.h"

namespace tervo::snapshot {

inline constexpr std::string_view LAST_RUN_FILE = "last-run.json";
inline constexpr std::string_view BAK_FILE = "tervo.db.bak";
inline constexpr std::string_view BAK1_FILE = "tervo.db.bak.1";
inline constexpr std::string_view BAK_TMP_FILE = "tervo.db.bak.tmp";

// The start record: the version that last started and the highest migration
// it knew.
struct LastRun {
  std::string version;
  std::optional<std::int64_t> max_migration;

  friend bool operator==(const LastRun&, const LastRun&) = default;
};

// Reads a record; anything that is not exactly such an object (invalid JSON,
// a repeated key, a missing version, a member of the wrong type) is none.
// Other members are ignored.
std::optional<LastRun> parse_last_run(std::string_view text);
// <data_dir>/last-run.json; a missing or unreadable file is none.
std::optional<LastRun> read_last_run(const std::filesystem::path& data_dir);
// The compact record this build writes: {"version":...,"max_migration":10}.
std::string last_run_json(std::string_view version);

enum class Reason { NoRecord, VersionChange, PendingMigration };
std::string_view reason_text(Reason reason);

// Whether a snapshot is due at this start, and why.
std::optional<Reason> decide(bool fresh, const std::optional<LastRun>& record, std::string_view running_version,
                             migrations::State state);

// Copies the database into tervo.db.bak (through tervo.db.bak.tmp, created
// 0600 before any byte goes in), keeping the previous one as tervo.db.bak.1.
// Gives the first failure; what was done before it stays.
std::expected<void, IoError> rotate(const std::filesystem::path& data_dir, const std::filesystem::path& db_path);

// Removes tervo.db.bak, tervo.db.bak.1 and tervo.db.bak.tmp (each logged).
void delete_all(const std::filesystem::path& data_dir);

struct StartupInputs {
  std::filesystem::path data_dir;
  std::filesystem::path db_path;
  bool fresh = false;  // the database file did not exist before this start
  migrations::State state = migrations::State::Pending;
  std::string running_version;
};

// The start-up step, on the write connection before the migrations: decides,
// purges secret items first when purge-on-quit is on, checkpoints, rotates,
// then writes the start record when no snapshot was due or it succeeded.
// Never fails the start; every failure is logged.
void startup_step(sqlite::Connection& write, const StartupInputs& inputs);

}  // namespace tervo::snapshot
