#include "core/src/database/storage_setup.h"

#include <optional>
#include <system_error>

#include "core/src/database/blob.h"
#include "core/src/database/migrations.h"
#include "core/src/database/snapshot.h"
#include "core/src/files/paths.h"

namespace tervo {
namespace {

std::unexpected<StorageSetupError> fatal(const StorageSetup& setup, const std::filesystem::path& db_path,
                                         std::string_view stage, const HostError& error) {
  fatal_storage(setup.fatal, db_path, stage, error);
  return std::unexpected(StorageSetupError{true, error.message()});
}

// A file up to this size is checked page by page at every start, before a
// backup of it is taken; a larger one would delay the start too much.
constexpr std::uintmax_t kStartCheckBytes = 64 * 1024 * 1024;

// The first problem `PRAGMA quick_check` finds, or nothing when it finds none
// (or the file is too large to check at start).
std::optional<HostError> damage(sqlite::Connection& write, const std::filesystem::path& db_path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db_path, ec);
  if (ec || size > kStartCheckBytes) return std::nullopt;
  auto verdict = write.query_value<std::string>("PRAGMA main.quick_check(1)");
  if (!verdict) return sqlite::to_host_error(verdict.error());
  if (*verdict == "ok") return std::nullopt;
  return HostError::storage("database disk image is malformed: " + *verdict);
}

}  // namespace

std::expected<db::Db, StorageSetupError> setup_storage(const StorageSetup& setup) {
  if (auto prepared = paths::prepare_data_dirs(setup.data_dir); !prepared) {
    return std::unexpected(StorageSetupError{false, prepared.error().message});
  }
  const auto db_path = setup.data_dir / paths::DB_FILE;

  // The schema version is read before anything writes to the file: a newer
  // database is refused as it is, in whatever journal mode it is.
  std::optional<std::expected<migrations::SchemaState, HostError>> read;
  auto writer = db::open_write(setup.data_dir, setup.sql_functions,
                               [&read](sqlite::Connection& conn) -> std::expected<void, HostError> {
                                 read = migrations::schema_state_with(conn);
                                 if (!*read) return std::unexpected((*read).error());
                                 if ((*read)->state == migrations::State::Newer) {
                                   return std::unexpected(HostError::internal("newer schema"));
                                 }
                                 return {};
                               });
  if (read && *read && (*read)->state == migrations::State::Newer) {
    fatal_newer_schema(setup.fatal, **read);
    return std::unexpected(StorageSetupError{true, "database schema is newer than this build"});
  }
  // A version that cannot be read fails where configuring the file would.
  if (!writer) return fatal(setup, db_path, "opened", writer.error());
  auto state = std::move(*read);

  // A damaged file is reported before a backup could replace a sound copy.
  // Only a start that takes a backup reads the file through for this: any
  // other start reads no more than the schema before capture is live, and
  // damage met later reaches the user through the storage alert all the same.
  const bool backup_due =
      snapshot::decide(writer->fresh, snapshot::read_last_run(setup.data_dir), setup.app_version, state->state)
          .has_value();
  if (backup_due) {
    if (auto damaged = damage(writer->conn, db_path)) return fatal(setup, db_path, "read", *damaged);
  }

  snapshot::startup_step(writer->conn, {setup.data_dir, db_path, writer->fresh, state->state, setup.app_version});

  if (auto migrated = migrations::run(writer->conn); !migrated) {
    return fatal(setup, db_path, "upgraded", migrated.error());
  }
  (void)db::checkpoint(writer->conn);

  auto reader1 = db::open_reader(db_path, setup.sql_functions);
  if (!reader1) return fatal(setup, db_path, "opened", reader1.error());
  auto reader2 = db::open_reader(db_path, setup.sql_functions);
  if (!reader2) return fatal(setup, db_path, "opened", reader2.error());
  auto handle = db::Db::with_readers(std::move(writer->conn), std::move(*reader1), std::move(*reader2));

  if (setup.sweep_blobs) blob::sweep_orphans(*handle.write, setup.data_dir);
  return handle;
}

}  // namespace tervo
