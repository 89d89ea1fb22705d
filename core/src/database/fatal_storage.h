// The end of a start whose history database cannot be used: the log line,
// the alert the user sees, and exit code 1.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/src/database/migrations.h"
#include "core/src/util/host_error.h"

namespace tervo {

// The modal critical alert with the one button "Quit"; returns when it is
// dismissed. The desktop shell provides the real one.
class FatalAlert {
 public:
  virtual ~FatalAlert() = default;
  virtual void show(std::string_view title, std::string_view text) = 0;
};

// Where a fatal storage failure goes: the alert, then the process exit.
// The production exit never returns; tests put a recorder in its place, and
// the start-up steps then return on their own.
struct FatalOutlet {
  FatalAlert* alert = nullptr;
  std::function<void(int code)> exit;
};

inline constexpr std::string_view DOWNLOAD_PAGE = "https://tervo.app/download";

// Logs "storage.open-failed stage={} err={}", shows "Tervo can't open its
// clipboard history." and exits with code 1. `stage` is "opened", "read" or
// "upgraded".
void fatal_storage(const FatalOutlet& outlet, const std::filesystem::path& db_path, std::string_view stage,
                   const HostError& error);

// Logs "storage.schema-too-new current={} known_max={}", shows "Database is
// from a newer Tervo." and exits with code 1.
void fatal_newer_schema(const FatalOutlet& outlet, const migrations::SchemaState& state);

}  // namespace tervo
