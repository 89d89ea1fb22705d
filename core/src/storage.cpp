/*
 * Looks up one item's image path by id, turning each SQLite failure into a HostError.
 */
#include "core/src/storage.h"

namespace tervo::storage {

std::expected<std::optional<std::string>, HostError> image_path_for(sqlite::Connection& conn, std::string_view id) {
  auto stmt = conn.prepare_cached("SELECT image_path FROM items WHERE id = ?");
  if (!stmt) return std::unexpected(sqlite::to_host_error(stmt.error()));
  if (auto b = stmt->bind(1, id); !b) return std::unexpected(sqlite::to_host_error(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(sqlite::to_host_error(row.error()));
  // No row is an empty result, not an error; a NULL path below ends the same way.
  if (!*row) return std::nullopt;
  auto path = stmt->get_optional_text(0);
  if (!path) return std::unexpected(sqlite::to_host_error(path.error()));
  return std::move(*path);
}

}  // namespace tervo::storage
