// The storage steps of start-up, in order: data folders, the write
// connection, the schema check, the snapshot with the start record, the
// migrations, a checkpoint, the two readers, the database handle and the
// orphan-blob sweep.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/src/database/db.h"
#include "core/src/database/fatal_storage.h"

namespace tervo {

struct StorageSetup {
  std::filesystem::path data_dir;
  std::string app_version;         // the running version, e.g. "1.10.0"
  db::SqlFunctions sql_functions;  // installed on every connection
  FatalOutlet fatal;
  // The orphan-blob sweep at the end; the program runs it later, beside
  // the live program (blob::SweepOptions), since it reads the history.
  bool sweep_blobs = true;
};

struct StorageSetupError {
  // True after a database failure, which has already gone through the fatal
  // outlet (and returns here only when its exit does); false when the data
  // folder could not be created.
  bool fatal = false;
  std::string message;
};

std::expected<db::Db, StorageSetupError> setup_storage(const StorageSetup& setup);

}  // namespace tervo
