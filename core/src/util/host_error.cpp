/*
 * Builds storage errors from SQLite, renders errors for IPC and checks argument lengths.
 */
#include "core/src/util/host_error.h"

#include <sqlite3.h>

namespace tervo {

HostError HostError::from_sqlite(int result_code, sqlite3* db) {
  // The text is copied into a string at once, since SQLite may overwrite its buffer on a later
  // call.
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) return storage(sqlite3_errmsg(db));
  return storage(sqlite3_errstr(result_code));
}

// The kind's number is the index, so the enum and the code table must keep the same order.
std::string_view HostError::code() const { return kHostErrorCodes[static_cast<std::size_t>(kind_)]; }

json::Value HostError::to_ipc_value() const {
  json::Object object;
  object.set("code", json::Value(code()));
  object.set("message", json::Value(message_));
  return json::Value(std::move(object));
}

std::expected<void, HostError> check_length(std::string_view name, std::size_t actual, std::size_t max) {
  if (actual <= max) return {};
  return std::unexpected(HostError::invalid_argument(fmt::format("{} length {} exceeds max {}", name, actual, max)));
}

}  // namespace tervo
