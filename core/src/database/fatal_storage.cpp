/*
 * Reports a history database that cannot be used and ends the start. Both entry points log first,
 * because the alert blocks until it is dismissed and the exit may not return. They then hand their
 * text to finish, which skips a null alert or an empty exit function, so control can come back to
 * the caller.
 */
#include "core/src/database/fatal_storage.h"

#include <system_error>

#include <fmt/format.h>

#include "base/log.h"

namespace tervo {
namespace {

constexpr const char* kFatalStorageLog = "tervo_lib";

void finish(const FatalOutlet& outlet, std::string_view title, std::string_view text) {
  if (outlet.alert) outlet.alert->show(title, text);
  if (outlet.exit) outlet.exit(1);
}

}  // namespace

void fatal_storage(const FatalOutlet& outlet, const std::filesystem::path& db_path, std::string_view stage,
                   const HostError& error) {
  LOG_ERROR(kFatalStorageLog, "storage.open-failed stage={} err={}", stage, log::quote_value(error.message()));
  // Point at the backup that exists: the older one when the newer is gone.
  std::error_code ec;
  const auto folder = db_path.parent_path();
  // The error_code overloads answer false on failure instead of throwing, so an unreadable folder
  // cannot keep the alert from showing; the text then names tervo.db.bak.
  const bool only_older =
      !std::filesystem::exists(folder / "tervo.db.bak", ec) && std::filesystem::exists(folder / "tervo.db.bak.1", ec);
  const std::string text = fmt::format(
      "The history database could not be {}.\n\n{}\n\nMove the file aside to start with an empty history, or put "
      "back the backup Tervo keeps next to it ({}). Details: {}",
      stage, db_path.string(), only_older ? "tervo.db.bak.1" : "tervo.db.bak", error.message());
  finish(outlet, "Tervo can't open its clipboard history.", text);
}

void fatal_newer_schema(const FatalOutlet& outlet, const migrations::SchemaState& state) {
  LOG_ERROR(kFatalStorageLog, "storage.schema-too-new current={} known_max={}", state.version, state.known_max);
  finish(outlet, "Database is from a newer Tervo.",
         fmt::format("Install the latest Tervo from {} to open this database.", DOWNLOAD_PAGE));
}

}  // namespace tervo
